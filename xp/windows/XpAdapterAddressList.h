#ifndef QX_XP_WINDOWS_XPADAPTERADDRESSLIST_H
#define QX_XP_WINDOWS_XPADAPTERADDRESSLIST_H

// The socket headers come before <windows.h>.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include "xp/QxStatus.h"

#include <cstdint>
#include <memory>

// The adapter address list of the IP helper functions (GetAdaptersAddresses)
// for one family, held in a buffer of its own until the object goes.
class XpAdapterAddressList {
public:
    // Reads the list: a first buffer of 14000 bytes and, when that is too
    // small, one more read into a buffer of the size reported.
    // QXAPI_E_OUT_OF_MEMORY when a buffer cannot be had; QXAPI_E_ADAPTER_NOT_FOUND
    // when the list cannot be read (also when it grew again between the reads).
    QxStatus Read(bool ipv6, ULONG flags);

    // The first entry; null before a successful Read or for an empty list.
    const IP_ADAPTER_ADDRESSES* First() const;

    // Whether entry is the adapter with mac: a 6-byte physical address equal
    // to mac, and up.
    static bool Matches(const IP_ADAPTER_ADDRESSES& entry, const uint8_t mac[6]);

private:
    std::unique_ptr<BYTE[]> buffer_;
};

#endif
