#ifndef QX_XP_WINDOWS_XPIPCONFIGWINDOWS_H
#define QX_XP_WINDOWS_XPIPCONFIGWINDOWS_H

#include "xp/QxStatus.h"

#include <windows.h>

#include <cstdint>

struct IWbemClassObject;

// The two roads of IXpNetwork::GetIpConfig (see xp/IXpNetwork.h).

// Opens the adapter network driver's device for one request (read and write
// access, shared); INVALID_HANDLE_VALUE when it is not there.
HANDLE XpOpenAdapterDriver();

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

// The outputs from one Win32_NetworkAdapterConfiguration object, in this
// order: the interface index (0 when the class has no InterfaceIndex, as
// before Windows 6), the first address of addressKind in IPAddress (which
// must exist even when address is null), the IPSubnet element at that
// address's position (left unwritten when the array cannot be accessed),
// and the first DefaultIPGateway of the family (zeros when there is none).
// False when a required value does not read; outputs written before then stay.
bool XpReadAdapterIpConfig(IWbemClassObject* adapter, int addressKind, uint8_t* address,
                           uint8_t* subnet, uint8_t* gateway, int* interfaceIndex);

#endif
