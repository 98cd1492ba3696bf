// The IP helper functions, answered from the tables of NetworkState: every
// record is laid out from one w32sim::Network, whichever back end made it.
#include "GuidText.h"
#include "NetworkState.h"

#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using w32::GuidText;
using w32sim::NetAddress;
using w32sim::NetCall;
using w32sim::NetInterface;
using w32sim::Network;

// How long a live resolution may wait for the neighbour to answer, about as
// long as the platform waits for an ARP reply.
constexpr unsigned kResolveTimeoutMs = 3000;

// A bump allocator over the caller's buffer. With a null base it only
// measures: every Take answers null and the layout code then skips its
// writes, so one function both sizes and fills a list.
class Arena {
public:
    explicit Arena(BYTE* base) : base_(base) {}

    template <class T>
    T* Take(size_t count = 1)
    {
        used_ = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        T* item = base_ ? reinterpret_cast<T*>(base_ + used_) : nullptr;
        used_ += sizeof(T) * count;
        if (item) std::memset(static_cast<void*>(item), 0, sizeof(T) * count);
        return item;
    }

    size_t Used() const { return used_; }

private:
    BYTE* base_;
    size_t used_ = 0;
};

std::string DottedText(const BYTE* bytes)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::string MaskText(unsigned prefixLength)
{
    BYTE mask[4] = {};
    for (unsigned bit = 0; bit < std::min(prefixLength, 32u); ++bit)
        mask[bit / 8] |= static_cast<BYTE>(0x80u >> (bit % 8));
    return DottedText(mask);
}

PWCHAR TakeWide(Arena& arena, const std::string& text)
{
    WCHAR* wide = arena.Take<WCHAR>(text.size() + 1);
    if (wide) std::copy(text.begin(), text.end(), wide);
    return wide;
}

// A socket address for address, in the arena.
SOCKET_ADDRESS TakeSockaddr(Arena& arena, const NetAddress& address)
{
    SOCKET_ADDRESS result{};
    if (address.ipv6) {
        auto* in6 = arena.Take<SOCKADDR_IN6>();
        if (in6) {
            in6->sin6_family = AF_INET6;
            std::memcpy(in6->sin6_addr.u.Byte, address.bytes.data(), 16);
        }
        result.lpSockaddr = reinterpret_cast<LPSOCKADDR>(in6);
        result.iSockaddrLength = sizeof(SOCKADDR_IN6);
    } else {
        auto* in4 = arena.Take<SOCKADDR_IN>();
        if (in4) {
            in4->sin_family = AF_INET;
            std::memcpy(&in4->sin_addr, address.bytes.data(), 4);
        }
        result.lpSockaddr = reinterpret_cast<LPSOCKADDR>(in4);
        result.iSockaddrLength = sizeof(SOCKADDR_IN);
    }
    return result;
}

bool InFamily(const NetAddress& address, ULONG family)
{
    return family == AF_UNSPEC || (family == AF_INET6) == address.ipv6;
}

// Appends one record of type T per address of the family, linked through
// Next, and returns the first. fill gets each record and its address.
template <class T, class Fill>
T* TakeAddressList(Arena& arena, const std::vector<NetAddress>& addresses, ULONG family, Fill fill)
{
    T* first = nullptr;
    T* previous = nullptr;
    for (const NetAddress& address : addresses) {
        if (!InFamily(address, family)) continue;
        T* record = arena.template Take<T>();
        const SOCKET_ADDRESS sockaddr = TakeSockaddr(arena, address);
        if (!record) continue;
        record->Length = sizeof(T);
        record->Address = sockaddr;
        fill(record, address);
        (previous ? previous->Next : first) = record;
        previous = record;
    }
    return first;
}

void LayOutAdapter(Arena& arena, const NetInterface& source, ULONG family, ULONG flags,
                   IP_ADAPTER_ADDRESSES* entry)
{
    const std::string name = GuidText(w32sim::InterfaceGuid(source));
    char* adapterName = arena.Take<char>(name.size() + 1);
    PWCHAR dnsSuffix = TakeWide(arena, "");
    PWCHAR description = TakeWide(arena, source.name);
    PWCHAR friendlyName = TakeWide(arena, flags & GAA_FLAG_SKIP_FRIENDLY_NAME ? "" : source.name);
    PIP_ADAPTER_UNICAST_ADDRESS unicast = nullptr;
    if (!(flags & GAA_FLAG_SKIP_UNICAST)) {
        unicast = TakeAddressList<IP_ADAPTER_UNICAST_ADDRESS>(
            arena, source.addresses, family,
            [](IP_ADAPTER_UNICAST_ADDRESS* record, const NetAddress& a) {
                record->PrefixOrigin = IpPrefixOriginManual;
                record->SuffixOrigin = IpSuffixOriginManual;
                record->DadState = IpDadStatePreferred;
                record->ValidLifetime = record->PreferredLifetime = record->LeaseLifetime =
                    0xFFFFFFFFu;
                record->OnLinkPrefixLength = static_cast<BYTE>(a.prefixLength);
            });
    }
    PIP_ADAPTER_PREFIX prefixes = nullptr;
    if (flags & GAA_FLAG_INCLUDE_PREFIX) {
        std::vector<NetAddress> networks = source.addresses;
        for (NetAddress& network : networks)
            for (unsigned bit = network.prefixLength; bit < (network.ipv6 ? 128u : 32u); ++bit)
                network.bytes[bit / 8] &= static_cast<BYTE>(~(0x80u >> (bit % 8)));
        prefixes = TakeAddressList<IP_ADAPTER_PREFIX>(
            arena, networks, family, [](IP_ADAPTER_PREFIX* record, const NetAddress& a) {
                record->PrefixLength = a.prefixLength;
            });
    }
    PIP_ADAPTER_GATEWAY_ADDRESS gateways = nullptr;
    if (flags & GAA_FLAG_INCLUDE_GATEWAYS) {
        gateways = TakeAddressList<IP_ADAPTER_GATEWAY_ADDRESS>(arena, source.gateways, family,
                                                               [](auto*, const NetAddress&) {});
    }
    if (!entry) return;
    std::memcpy(adapterName, name.c_str(), name.size() + 1);
    entry->Length = sizeof(IP_ADAPTER_ADDRESSES);
    entry->IfIndex = source.index;
    entry->AdapterName = adapterName;
    entry->FirstUnicastAddress = unicast;
    entry->DnsSuffix = dnsSuffix;
    entry->Description = description;
    entry->FriendlyName = friendlyName;
    entry->PhysicalAddressLength = static_cast<ULONG>(std::min<size_t>(source.mac.size(), 8));
    std::copy_n(source.mac.begin(), entry->PhysicalAddressLength, entry->PhysicalAddress);
    entry->Flags = IP_ADAPTER_IPV4_ENABLED | IP_ADAPTER_IPV6_ENABLED;
    entry->Mtu = source.mtu;
    entry->IfType = source.type;
    entry->OperStatus = static_cast<IF_OPER_STATUS>(source.operStatus);
    entry->Ipv6IfIndex = source.index;
    entry->FirstPrefix = prefixes;
    entry->TransmitLinkSpeed = entry->ReceiveLinkSpeed = source.speed;
    entry->FirstGatewayAddress = gateways;
    entry->Luid.Info.NetLuidIndex = source.index;
    entry->Luid.Info.IfType = source.type;
}

// Lays out the whole adapter address list; with a measuring arena, only its size.
void LayOutAdapterAddresses(Arena& arena, const Network& tables, ULONG family, ULONG flags)
{
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const NetInterface& source : tables.interfaces) {
        IP_ADAPTER_ADDRESSES* entry = arena.Take<IP_ADAPTER_ADDRESSES>();
        LayOutAdapter(arena, source, family, flags, entry);
        if (previous) previous->Next = entry;
        previous = entry;
    }
}

void SetAddrString(IP_ADDR_STRING* record, const std::string& address, const std::string& mask)
{
    std::snprintf(record->IpAddress.String, sizeof record->IpAddress.String, "%s", address.c_str());
    std::snprintf(record->IpMask.String, sizeof record->IpMask.String, "%s", mask.c_str());
}

// Fills head with the first IPv4 address (or "0.0.0.0" when there is none)
// and chains one more record from the arena for each further one.
void LayOutAddrStrings(Arena& arena, const std::vector<NetAddress>& addresses, bool withMask,
                       IP_ADDR_STRING* head)
{
    bool first = true;
    IP_ADDR_STRING* previous = nullptr;
    for (const NetAddress& address : addresses) {
        if (address.ipv6) continue;
        IP_ADDR_STRING* record = first ? head : arena.Take<IP_ADDR_STRING>();
        first = false;
        if (!record) continue;
        SetAddrString(record, DottedText(address.bytes.data()),
                      withMask ? MaskText(address.prefixLength) : "0.0.0.0");
        if (previous) previous->Next = record;
        previous = record;
    }
    if (head && first) SetAddrString(head, "0.0.0.0", "0.0.0.0");
}

void LayOutAdaptersInfo(Arena& arena, const Network& tables)
{
    IP_ADAPTER_INFO* previous = nullptr;
    for (const NetInterface& source : tables.interfaces) {
        if (source.type == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        IP_ADAPTER_INFO* entry = arena.Take<IP_ADAPTER_INFO>();
        LayOutAddrStrings(arena, source.addresses, true, entry ? &entry->IpAddressList : nullptr);
        LayOutAddrStrings(arena, source.gateways, false, entry ? &entry->GatewayList : nullptr);
        if (!entry) continue;
        entry->ComboIndex = source.index;
        std::snprintf(entry->AdapterName, sizeof entry->AdapterName, "%s",
                      GuidText(w32sim::InterfaceGuid(source)).c_str());
        std::snprintf(entry->Description, sizeof entry->Description, "%s", source.name.c_str());
        entry->AddressLength = static_cast<UINT>(std::min<size_t>(source.mac.size(), 8));
        std::copy_n(source.mac.begin(), entry->AddressLength, entry->Address);
        entry->Index = source.index;
        entry->Type = source.type;
        SetAddrString(&entry->DhcpServer, "", "");
        if (previous) previous->Next = entry;
        previous = entry;
    }
}

// The interface table's operational state: a disabled interface is
// non-operational, an enabled one without a working link disconnected.
DWORD RowOperStatus(const NetInterface& source)
{
    if (!source.adminUp) return MIB_IF_OPER_STATUS_NON_OPERATIONAL;
    switch (source.operStatus) {
    case IfOperStatusUp: return MIB_IF_OPER_STATUS_OPERATIONAL;
    case IfOperStatusDormant: return MIB_IF_OPER_STATUS_CONNECTING;
    default: return MIB_IF_OPER_STATUS_DISCONNECTED;
    }
}

void FillIfRow(const NetInterface& source, MIB_IFROW* row)
{
    std::memset(row, 0, sizeof *row);
    const std::string name = "\\DEVICE\\TCPIP_" + GuidText(w32sim::InterfaceGuid(source));
    std::copy(name.begin(), name.end(), row->wszName);
    row->dwIndex = source.index;
    row->dwType = source.type;
    row->dwMtu = source.mtu;
    row->dwSpeed = static_cast<DWORD>(std::min<uint64_t>(source.speed, 0xFFFFFFFFu));
    row->dwPhysAddrLen = static_cast<DWORD>(std::min<size_t>(source.mac.size(), MAXLEN_PHYSADDR));
    std::copy_n(source.mac.begin(), row->dwPhysAddrLen, row->bPhysAddr);
    row->dwAdminStatus = source.adminUp ? MIB_IF_ADMIN_STATUS_UP : MIB_IF_ADMIN_STATUS_DOWN;
    row->dwOperStatus = RowOperStatus(source);
    const size_t descriptionLength = std::min<size_t>(source.name.size(), MAXLEN_IFDESCR - 1);
    std::memcpy(row->bDescr, source.name.data(), descriptionLength);
    row->dwDescrLen = static_cast<DWORD>(descriptionLength + 1);
}

bool IsSizeError(DWORD error)
{
    return error == ERROR_BUFFER_OVERFLOW || error == ERROR_INSUFFICIENT_BUFFER;
}

// The common ending of the three list calls: the injected failure, a
// refusal with the size needed, or the list laid out in the caller's buffer.
// extra is what one more entry would take, for an injected size failure.
template <class LayOut>
DWORD AnswerList(DWORD injected, DWORD sizeError, void* buffer, PULONG size, size_t extra,
                 LayOut layOut)
{
    Arena measure(nullptr);
    layOut(measure);
    if (injected) {
        if (IsSizeError(injected)) *size = static_cast<ULONG>(measure.Used() + extra);
        return injected;
    }
    if (!buffer || *size < measure.Used()) {
        *size = static_cast<ULONG>(measure.Used());
        return sizeError;
    }
    Arena write(static_cast<BYTE*>(buffer));
    layOut(write);
    return NO_ERROR;
}

NetAddress Ipv4FromValue(IPAddr value)
{
    NetAddress address;
    std::memcpy(address.bytes.data(), &value, 4);
    address.prefixLength = 32;
    return address;
}

}  // namespace

ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved,
                                  PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer)
{
    if (!SizePointer || Reserved) return ERROR_INVALID_PARAMETER;
    if (Family != AF_UNSPEC && Family != AF_INET && Family != AF_INET6)
        return ERROR_INVALID_PARAMETER;
    Network tables;
    const DWORD injected = w32::BeginNetCall(NetCall::GetAdaptersAddresses, &tables);
    if (!injected && tables.interfaces.empty()) return ERROR_NO_DATA;
    return AnswerList(injected, ERROR_BUFFER_OVERFLOW, AdapterAddresses, SizePointer,
                      sizeof(IP_ADAPTER_ADDRESSES),
                      [&](Arena& arena) { LayOutAdapterAddresses(arena, tables, Family, Flags); });
}

DWORD WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer)
{
    if (!SizePointer) return ERROR_INVALID_PARAMETER;
    Network tables;
    const DWORD injected = w32::BeginNetCall(NetCall::GetAdaptersInfo, &tables);
    const bool none =
        std::none_of(tables.interfaces.begin(), tables.interfaces.end(),
                     [](const auto& i) { return i.type != IF_TYPE_SOFTWARE_LOOPBACK; });
    if (!injected && none) return ERROR_NO_DATA;
    return AnswerList(injected, ERROR_BUFFER_OVERFLOW, AdapterInfo, SizePointer,
                      sizeof(IP_ADAPTER_INFO),
                      [&](Arena& arena) { LayOutAdaptersInfo(arena, tables); });
}

DWORD WINAPI GetNumberOfInterfaces(PDWORD pdwNumIf)
{
    if (!pdwNumIf) return ERROR_INVALID_PARAMETER;
    Network tables;
    if (const DWORD injected = w32::BeginNetCall(NetCall::GetNumberOfInterfaces, &tables))
        return injected;
    *pdwNumIf = static_cast<DWORD>(tables.interfaces.size());
    return NO_ERROR;
}

DWORD WINAPI GetIfTable(PMIB_IFTABLE pIfTable, PULONG pdwSize, BOOL bOrder)
{
    if (!pdwSize) return ERROR_INVALID_PARAMETER;
    Network tables;
    const DWORD injected = w32::BeginNetCall(NetCall::GetIfTable, &tables);
    if (bOrder)
        std::sort(tables.interfaces.begin(), tables.interfaces.end(),
                  [](const auto& a, const auto& b) { return a.index < b.index; });
    return AnswerList(injected, ERROR_INSUFFICIENT_BUFFER, pIfTable, pdwSize, sizeof(MIB_IFROW),
                      [&](Arena& arena) {
                          auto* table = arena.Take<DWORD>();
                          MIB_IFROW* rows = arena.Take<MIB_IFROW>(tables.interfaces.size());
                          if (!table) return;
                          *table = static_cast<DWORD>(tables.interfaces.size());
                          for (size_t i = 0; i < tables.interfaces.size(); ++i)
                              FillIfRow(tables.interfaces[i], &rows[i]);
                      });
}

DWORD WINAPI GetIfEntry(PMIB_IFROW pIfRow)
{
    if (!pIfRow) return ERROR_INVALID_PARAMETER;
    Network tables;
    if (const DWORD injected = w32::BeginNetCall(NetCall::GetIfEntry, &tables)) return injected;
    for (const NetInterface& source : tables.interfaces) {
        if (source.index != pIfRow->dwIndex) continue;
        FillIfRow(source, pIfRow);
        return NO_ERROR;
    }
    return ERROR_INVALID_DATA;
}

DWORD WINAPI SendARP(IPAddr DestIP, IPAddr SrcIP, PVOID pMacAddr, PULONG PhyAddrLen)
{
    if (!pMacAddr || !PhyAddrLen) return ERROR_INVALID_PARAMETER;
    if (*PhyAddrLen < 6) return ERROR_BUFFER_OVERFLOW;
    Network tables;
    if (const DWORD injected = w32::BeginNetCall(NetCall::SendARP, &tables)) return injected;
    const NetAddress source = Ipv4FromValue(SrcIP);
    if (SrcIP != 0 && !w32::FindLocalInterface(tables, source)) return ERROR_NOT_FOUND;
    std::vector<BYTE> mac;
    if (!w32::ResolveNeighbour(tables, Ipv4FromValue(DestIP), 0, SrcIP ? &source : nullptr,
                               kResolveTimeoutMs, &mac))
        return ERROR_BAD_NET_NAME;
    if (mac.size() > *PhyAddrLen) return ERROR_BUFFER_OVERFLOW;
    std::copy(mac.begin(), mac.end(), static_cast<BYTE*>(pMacAddr));
    *PhyAddrLen = static_cast<ULONG>(mac.size());
    return NO_ERROR;
}

DWORD WINAPI ResolveIpNetEntry2(PMIB_IPNET_ROW2 Row, const SOCKADDR_INET* SourceAddress)
{
    if (!Row) return ERROR_INVALID_PARAMETER;
    const ADDRESS_FAMILY family = Row->Address.si_family;
    if (family != AF_INET && family != AF_INET6) return ERROR_INVALID_PARAMETER;
    const DWORD index = Row->InterfaceIndex
                            ? Row->InterfaceIndex
                            : static_cast<DWORD>(Row->InterfaceLuid.Info.NetLuidIndex);
    if (index == 0) return ERROR_INVALID_PARAMETER;
    Network tables;
    if (const DWORD injected = w32::BeginNetCall(NetCall::ResolveIpNetEntry2, &tables))
        return injected;
    const auto netInterface = std::find_if(tables.interfaces.begin(), tables.interfaces.end(),
                                           [&](const NetInterface& i) { return i.index == index; });
    if (netInterface == tables.interfaces.end()) return ERROR_NOT_FOUND;

    NetAddress target;
    target.ipv6 = family == AF_INET6;
    std::memcpy(target.bytes.data(),
                target.ipv6 ? static_cast<const void*>(Row->Address.Ipv6.sin6_addr.u.Byte)
                            : static_cast<const void*>(&Row->Address.Ipv4.sin_addr),
                target.ipv6 ? 16 : 4);
    NetAddress source;
    const bool haveSource = SourceAddress && SourceAddress->si_family == family;
    if (haveSource) {
        source.ipv6 = target.ipv6;
        std::memcpy(source.bytes.data(),
                    source.ipv6 ? static_cast<const void*>(SourceAddress->Ipv6.sin6_addr.u.Byte)
                                : static_cast<const void*>(&SourceAddress->Ipv4.sin_addr),
                    source.ipv6 ? 16 : 4);
    }
    std::vector<BYTE> mac;
    if (!w32::ResolveNeighbour(tables, target, index, haveSource ? &source : nullptr,
                               kResolveTimeoutMs, &mac))
        return ERROR_BAD_NET_NAME;
    Row->InterfaceIndex = index;
    Row->InterfaceLuid.Info.NetLuidIndex = index;
    Row->InterfaceLuid.Info.IfType = netInterface->type;
    Row->PhysicalAddressLength =
        static_cast<ULONG>(std::min<size_t>(mac.size(), IF_MAX_PHYS_ADDRESS_LENGTH));
    std::copy_n(mac.begin(), Row->PhysicalAddressLength, Row->PhysicalAddress);
    Row->State = NlnsReachable;
    return NO_ERROR;
}
