// The socket headers (through XpAdapterAddressList.h) come before <windows.h>.
#include "xp/windows/XpAdapterAddressList.h"

#include "xp/windows/XpIpConfigWindows.h"

#include "xp/XpIpAddress.h"

namespace {

// Unicast addresses with their prefixes and the gateways, no names.
constexpr ULONG kAdapterListFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                    GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_PREFIX |
                                    GAA_FLAG_SKIP_FRIENDLY_NAME | GAA_FLAG_INCLUDE_GATEWAYS;

// Writes the entry's first address of addressKind to address: for IPv4 the
// first address, for IPv6 the first of the kind, each examined one written
// before it is tested.
bool TakeAddress(const IP_ADAPTER_ADDRESSES& entry, int addressKind, uint8_t* address)
{
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = entry.FirstUnicastAddress; unicast;
         unicast = unicast->Next) {
        const SOCKADDR* sockaddr = unicast->Address.lpSockaddr;
        if (!sockaddr) continue;
        if (addressKind == QXAPI_IPKIND_IPV4) {
            if (sockaddr->sa_family != AF_INET) continue;
            XpCopyIpv4(reinterpret_cast<const uint8_t*>(&reinterpret_cast<const SOCKADDR_IN*>(sockaddr)->sin_addr),
                       address);
            return true;
        }
        if (sockaddr->sa_family != AF_INET6) continue;
        XpCopyIpv6(reinterpret_cast<const SOCKADDR_IN6*>(sockaddr)->sin6_addr.u.Byte, address);
        if (XpIpv6MatchesKind(addressKind, address)) return true;
    }
    return false;
}

}  // namespace

QxStatus XpIpConfigFromAdapterList(const uint8_t mac[6], int addressKind, uint8_t* address,
                                   int* interfaceIndex)
{
    XpAdapterAddressList list;
    const QxStatus status = list.Read(addressKind != QXAPI_IPKIND_IPV4, kAdapterListFlags);
    if (status != QXAPI_OK) return status;
    bool seen = false;
    for (const IP_ADAPTER_ADDRESSES* entry = list.First(); entry; entry = entry->Next) {
        if (!XpAdapterAddressList::Matches(*entry, mac)) continue;
        seen = true;
        const bool taken = !address || TakeAddress(*entry, addressKind, address);
        if (interfaceIndex) *interfaceIndex = static_cast<int>(entry->IfIndex);
        if (taken) return QXAPI_OK;
    }
    return seen ? QXAPI_E_NO_IP_CONFIG : QXAPI_E_ADAPTER_NOT_FOUND;
}

QxStatus XpIpConfigFromWmi(const uint8_t*, int, int, uint8_t*, uint8_t*, uint8_t*, int*)
{
    return QXAPI_E_WMI;
}
