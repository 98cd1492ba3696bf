// The socket headers (through XpAdapterAddressList.h) come before <windows.h>.
#include "xp/windows/XpAdapterAddressList.h"
#include <netioapi.h>

#include "xp/windows/XpNetworkWindows.h"

#include "xp/XpIpAddress.h"
#include "xp/windows/XpIpConfigWindows.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// The adapter-address list flags of the address test: unicast addresses only.
constexpr ULONG kAddressTestFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                    GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;

// Function pointers of every signature come out of GetProcAddress as FARPROC;
// the detour through void (*)() is the one cast between them compilers accept
// without a warning.
template <class Function>
Function FromProc(FARPROC proc)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// The IPv4 address and mask of an adapter's first address list entry, and
// the network they make.
struct Ipv4Network {
    uint8_t address[4];
    uint8_t mask[4];

    bool HasAddress() const { return address[0] | address[1] | address[2] | address[3]; }

    // Whether listed, an adapter already written, is in this network. An
    // adapter without an address (0.0.0.0) has no network: it matches
    // nothing and nothing matches it, or every such adapter after the first
    // would be dropped.
    bool Holds(const XpAdapterEntry& listed) const
    {
        const bool listedHasAddress =
            listed.ipv4[0] | listed.ipv4[1] | listed.ipv4[2] | listed.ipv4[3];
        if (!HasAddress() || !listedHasAddress) return false;
        for (int i = 0; i < 4; ++i)
            if ((listed.ipv4[i] & mask[i]) != (address[i] & mask[i])) return false;
        return true;
    }
};

Ipv4Network ReadNetwork(const IP_ADAPTER_INFO& adapter)
{
    Ipv4Network network{};
    XpParseIpv4(network.address, adapter.IpAddressList.IpAddress.String);
    XpParseIpv4(network.mask, adapter.IpAddressList.IpMask.String);
    return network;
}

void WriteEntry(const IP_ADAPTER_INFO& adapter, const Ipv4Network& network, XpAdapterEntry* entry)
{
    std::memset(entry, 0, sizeof *entry);
    const UINT length = adapter.AddressLength < 8 ? adapter.AddressLength : 8;
    std::memcpy(entry->mac, adapter.Address, length);
    entry->macLength = static_cast<int32_t>(adapter.AddressLength);
    XpCopyIpv4(network.address, entry->ipv4);
    entry->interfaceIndex = static_cast<int32_t>(adapter.Index);
}

// The adapter list, read into a buffer of one record per interface first
// and, when the call answers that it needs more (an adapter with several
// addresses takes more than one record's room), once more into a buffer of
// the size it reported. Null when it cannot be read.
std::unique_ptr<BYTE[]> ReadAdaptersInfo(DWORD interfaces)
{
    ULONG size = static_cast<ULONG>(interfaces * sizeof(IP_ADAPTER_INFO));
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
        if (!buffer) return nullptr;
        const DWORD answer =
            GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.get()), &size);
        if (answer == NO_ERROR) return buffer;
        if (answer != ERROR_BUFFER_OVERFLOW) break;
    }
    return nullptr;
}

// The interface table, read into a buffer with room for one row first and,
// when that is refused, once more into a buffer of the size reported. Null
// with *status set when it cannot be read or has no rows.
std::unique_ptr<BYTE[]> ReadIfTable(QxStatus* status)
{
    ULONG size = sizeof(MIB_IFTABLE);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
        if (!buffer) {
            *status = QXAPI_E_OUT_OF_MEMORY;
            return nullptr;
        }
        const DWORD answer = GetIfTable(reinterpret_cast<PMIB_IFTABLE>(buffer.get()), &size, FALSE);
        if (answer == NO_ERROR &&
            reinterpret_cast<const MIB_IFTABLE*>(buffer.get())->dwNumEntries > 0)
            return buffer;
        if (answer != ERROR_INSUFFICIENT_BUFFER) break;
    }
    *status = QXAPI_E_FAILED;
    return nullptr;
}

// The row the link state is read from: the first Ethernet row with mac that
// is not non-operational, else the last Ethernet row with mac; null for none.
const MIB_IFROW* FindLinkRow(const MIB_IFTABLE& table, const uint8_t mac[6])
{
    const MIB_IFROW* taken = nullptr;
    for (DWORD i = 0; i < table.dwNumEntries; ++i) {
        const MIB_IFROW& row = table.table[i];
        if (row.dwType != MIB_IF_TYPE_ETHERNET || row.dwPhysAddrLen != 6 ||
            std::memcmp(row.bPhysAddr, mac, 6) != 0)
            continue;
        taken = &row;
        if (row.dwOperStatus != MIB_IF_OPER_STATUS_NON_OPERATIONAL) break;
    }
    return taken;
}

bool UnicastEquals(const IP_ADAPTER_UNICAST_ADDRESS& unicast, bool ipv6, const uint8_t* address)
{
    const SOCKADDR* sockaddr = unicast.Address.lpSockaddr;
    if (!sockaddr) return false;
    if (ipv6)
        return sockaddr->sa_family == AF_INET6 &&
               std::memcmp(reinterpret_cast<const SOCKADDR_IN6*>(sockaddr)->sin6_addr.u.Byte,
                           address, 16) == 0;
    return sockaddr->sa_family == AF_INET &&
           std::memcmp(&reinterpret_cast<const SOCKADDR_IN*>(sockaddr)->sin_addr, address, 4) == 0;
}

}  // namespace

XpNetworkWindows::XpNetworkWindows() : ipHelper_(LoadLibraryA("IPHLPAPI.DLL")), resolve_(nullptr)
{
    if (ipHelper_)
        resolve_ = FromProc<ResolveIpNetEntry2Fn>(GetProcAddress(ipHelper_, "ResolveIpNetEntry2"));
}

XpNetworkWindows::~XpNetworkWindows()
{
    if (!ipHelper_) return;
    FreeLibrary(ipHelper_);
    ipHelper_ = nullptr;
}

QxStatus XpNetworkWindows::GetIpConfig(const uint8_t mac[6], int port, int addressKind,
                                       uint8_t* address, uint8_t* subnet, uint8_t* gateway,
                                       int* interfaceIndex)
{
    // Without a MAC address there is no adapter to look for, on either road.
    if (!mac) return QXAPI_E_FAILED;
    if (subnet || gateway || port != 0)
        return XpIpConfigFromWmi(mac, port, addressKind, address, subnet, gateway, interfaceIndex);
    return XpIpConfigFromAdapterList(mac, addressKind, address, interfaceIndex);
}

QxStatus XpNetworkWindows::ResolveMacAddress(const uint8_t* sourceAddress,
                                             const uint8_t* peerAddress, bool ipv6,
                                             int interfaceIndex, uint8_t mac[6])
{
    if (ipv6) {
        if (!resolve_) return QXAPI_E_IPV6_NOT_SUPPORTED;
        MIB_IPNET_ROW2 row;
        std::memset(&row, 0, sizeof row);
        row.Address.si_family = AF_INET6;
        XpCopyIpv6(peerAddress, row.Address.Ipv6.sin6_addr.u.Byte);
        row.InterfaceIndex = static_cast<NET_IFINDEX>(interfaceIndex);
        SOCKADDR_INET source;
        std::memset(&source, 0, sizeof source);
        source.si_family = AF_INET6;
        XpCopyIpv6(sourceAddress, source.Ipv6.sin6_addr.u.Byte);
        if (resolve_(&row, &source) != NO_ERROR || row.PhysicalAddressLength != 6)
            return QXAPI_E_RESOLVE_FAILED;
        std::memcpy(mac, row.PhysicalAddress, 6);
        return QXAPI_OK;
    }
    IPAddr destination, source;
    std::memcpy(&destination, peerAddress, 4);
    std::memcpy(&source, sourceAddress, 4);
    // Zeroed, and the length written back checked: a shorter answer must not
    // hand back bytes nobody wrote as part of a MAC address.
    ULONG result[2] = {0, 0};
    ULONG length = 6;
    if (SendARP(destination, source, result, &length) != NO_ERROR || length != 6)
        return QXAPI_E_RESOLVE_FAILED;
    std::memcpy(mac, result, 6);
    return QXAPI_OK;
}

QxStatus XpNetworkWindows::EnumAdapters(int maxCount, int* count, XpAdapterEntry* entries)
{
    *count = 0;
    DWORD interfaces = 0;
    if (GetNumberOfInterfaces(&interfaces) != NO_ERROR || interfaces == 0) return QXAPI_E_NOT_FOUND;
    const std::unique_ptr<BYTE[]> buffer = ReadAdaptersInfo(interfaces);
    if (!buffer) return QXAPI_E_NOT_FOUND;
    const auto* adapter = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.get());

    for (DWORD examined = 0; adapter && examined < interfaces;
         adapter = adapter->Next, ++examined) {
        if (adapter->Type != MIB_IF_TYPE_ETHERNET) continue;
        const Ipv4Network network = ReadNetwork(*adapter);
        bool duplicate = false;
        for (int i = 0; i < *count && !duplicate; ++i) duplicate = network.Holds(entries[i]);
        if (duplicate) continue;
        if (*count >= maxCount) return QXAPI_E_BUF_TOO_SMALL;
        WriteEntry(*adapter, network, &entries[*count]);
        ++*count;
    }
    return QXAPI_OK;
}

QxStatus XpNetworkWindows::GetLinkStatus(const uint8_t mac[6], int, int, bool* up)
{
    QxStatus status = QXAPI_OK;
    const std::unique_ptr<BYTE[]> buffer = ReadIfTable(&status);
    if (!buffer) return status;
    const MIB_IFROW* taken = FindLinkRow(*reinterpret_cast<const MIB_IFTABLE*>(buffer.get()), mac);
    if (!taken) return QXAPI_E_FAILED;
    MIB_IFROW row = *taken;
    if (GetIfEntry(&row) != NO_ERROR) return QXAPI_E_FAILED;
    *up = row.dwAdminStatus == MIB_IF_ADMIN_STATUS_UP;
    return QXAPI_OK;
}

bool XpNetworkWindows::IsOsVersion6OrLater()
{
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    // A failure leaves the version 0.
    GetVersionExA(&version);
    return version.dwMajorVersion >= 6;
}

QxStatus XpNetworkWindows::AdapterHasAddress(bool ipv6, const uint8_t mac[6], int,
                                             const uint8_t* address)
{
    XpAdapterAddressList list;
    const QxStatus status = list.Read(ipv6, kAddressTestFlags);
    if (status != QXAPI_OK) return status;
    for (const IP_ADAPTER_ADDRESSES* entry = list.First(); entry; entry = entry->Next) {
        if (!XpAdapterAddressList::Matches(*entry, mac)) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = entry->FirstUnicastAddress; unicast;
             unicast = unicast->Next)
            if (UnicastEquals(*unicast, ipv6, address)) return QXAPI_OK;
    }
    return QXAPI_E_ADDRESS_NOT_FOUND;
}

bool XpNetworkWindows::IsIpFamilySupported(bool ipv6) { return !ipv6 || IsOsVersion6OrLater(); }

QxStatus XpNetworkWindows::GetDriverVersion(int* word0, int* word1, int* word2, int* word3)
{
    const HANDLE device = XpOpenAdapterDriver();
    if (device == INVALID_HANDLE_VALUE) return QXAPI_E_NO_DRIVER;
    // Zeroed, and the reply must fill all four words: a shorter one would
    // hand back bytes nobody wrote as version words.
    uint8_t reply[16] = {};
    DWORD returned = 0;
    const BOOL done = DeviceIoControl(device, QXAPI_IOCTL_NW_VERSION, nullptr, 0, reply,
                                      sizeof reply, &returned, nullptr);
    CloseHandle(device);
    if (!done || returned != sizeof reply) return QXAPI_E_NOT_SUPPORTED;
    int* words[4] = {word0, word1, word2, word3};
    for (int i = 0; i < 4; ++i) {
        const uint8_t* w = reply + 4 * i;  // little-endian int32
        *words[i] =
            static_cast<int>(static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 8 |
                             static_cast<uint32_t>(w[2]) << 16 | static_cast<uint32_t>(w[3]) << 24);
    }
    return QXAPI_OK;
}
