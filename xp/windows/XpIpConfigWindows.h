#ifndef QX_XP_WINDOWS_XPIPCONFIGWINDOWS_H
#define QX_XP_WINDOWS_XPIPCONFIGWINDOWS_H

#include "xp/QxStatus.h"

#include <cstdint>

// The two roads of IXpNetwork::GetIpConfig (see xp/IXpNetwork.h).

// From the adapter address list of the IP helper functions: the first up
// adapter with mac that has an address of addressKind gives it; the
// interface index is written for every such adapter examined. A null address
// asks only whether the adapter is there. QXAPI_E_NO_IP_CONFIG when the
// adapter has no address of the kind (with an IPv6 kind the address buffer
// then holds the last address examined), QXAPI_E_ADAPTER_NOT_FOUND when no up
// adapter has mac. Needs neither COM nor the adapter driver.
QxStatus XpIpConfigFromAdapterList(const uint8_t mac[6], int addressKind, uint8_t* address,
                                   int* interfaceIndex);

// From the adapter's Win32_NetworkAdapterConfiguration object in WMI, found
// by the GUID that the adapter network driver gives for mac and port, or,
// without the driver and with port 0, by MAC address among the network
// driver's adapters. Leaves the calling thread's COM state as it found it and
// releases every object it obtained.
QxStatus XpIpConfigFromWmi(const uint8_t mac[6], int port, int addressKind, uint8_t* address,
                           uint8_t* subnet, uint8_t* gateway, int* interfaceIndex);

#endif
