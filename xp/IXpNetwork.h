#ifndef QX_XP_IXPNETWORK_H
#define QX_XP_IXPNETWORK_H

#include "xp/IInterface.h"
#include "xp/QxStatus.h"

#include <cstdint>

// One record of IXpNetwork::EnumAdapters: 68 bytes, the records of the
// caller's array one after another. Integers are little-endian.
struct XpAdapterEntry {
    uint8_t mac[8];          // the physical address: macLength bytes, the rest zero
    int32_t macLength;       // as the IP helper functions report it (6 for Ethernet)
    uint8_t ipv4[4];         // the first IPv4 address, network order; 0.0.0.0 when none
    uint8_t reserved[48];    // not filled: zero
    int32_t interfaceIndex;  // the interface index of the IP helper functions
};
static_assert(sizeof(XpAdapterEntry) == 68, "the record's layout is part of the interface");

// The host's network adapters. Addresses cross this interface as raw bytes
// in network order: 4 for IPv4, 16 for IPv6 (see xp/XpIpAddress.h), 6 for a
// MAC address. Every operation reads the system's current data afresh and
// keeps nothing between calls; any thread may call any of them at any time.
// Pointer arguments are not tested: the caller passes buffers of the sizes
// named (GetIpConfig's optional outputs excepted).
class IXpNetwork : public IInterface {
public:
    // The IP configuration of the adapter with mac (and, for an adapter of
    // the adapter network driver, port; 0 for none): an address of
    // addressKind (QXAPI_IPKIND_*), the subnet mask, the default gateway
    // (4 bytes for kind 0, else 16) and the interface index, each output
    // optional (null). Asking for the subnet or the gateway, or naming a
    // port, goes through WMI and the adapter driver; otherwise the adapter
    // list of the IP helper functions answers. A null mac gives QXAPI_E_FAILED.
    virtual QxStatus GetIpConfig(const uint8_t mac[6], int port, int addressKind, uint8_t* address,
                                 uint8_t* subnet, uint8_t* gateway, int* interfaceIndex) = 0;

    // The MAC address of the neighbour peerAddress as seen from the local
    // sourceAddress. interfaceIndex names the interface for IPv6 only.
    // QXAPI_E_IPV6_NOT_SUPPORTED for IPv6 on a system without neighbour
    // resolution; QXAPI_E_RESOLVE_FAILED when no 6-byte address comes back.
    virtual QxStatus ResolveMacAddress(const uint8_t* sourceAddress, const uint8_t* peerAddress,
                                       bool ipv6, int interfaceIndex, uint8_t mac[6]) = 0;

    // Fills up to maxCount records with the host's Ethernet adapters, one per
    // IPv4 network, and sets *count to the number filled, also on failure.
    // QXAPI_E_BUF_TOO_SMALL when more adapters are listed than maxCount (the
    // records filled stay); QXAPI_E_NOT_FOUND when none can be read.
    virtual QxStatus EnumAdapters(int maxCount, int* count, XpAdapterEntry* entries) = 0;

    // Whether the Ethernet interface with mac is enabled (its administrative
    // state). The two int arguments are not read.
    virtual QxStatus GetLinkStatus(const uint8_t mac[6], int reserved1, int reserved2,
                                   bool* up) = 0;

    // Whether the running Windows is version 6 or later.
    virtual bool IsOsVersion6OrLater() = 0;

    // QXAPI_OK when the Ethernet adapter with mac is up and holds address
    // (16 bytes when ipv6, else 4) among its unicast addresses, else
    // QXAPI_E_ADDRESS_NOT_FOUND. The int argument is not read.
    virtual QxStatus AdapterHasAddress(bool ipv6, const uint8_t mac[6], int reserved,
                                       const uint8_t* address) = 0;

    // True for IPv4; for IPv6 whether the system is version 6 or later.
    virtual bool IsIpFamilySupported(bool ipv6) = 0;

    // The four version words of the adapter network driver.
    virtual QxStatus GetDriverVersion(int* word0, int* word1, int* word2, int* word3) = 0;
};

#endif
