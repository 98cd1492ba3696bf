#include "LinuxNetwork.h"

#include "UniqueFd.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace w32 {
namespace {

// IANA interface types, as the platform reports them.
constexpr DWORD kTypeOther = 1;
constexpr DWORD kTypeEthernet = 6;
constexpr DWORD kTypePpp = 23;
constexpr DWORD kTypeLoopback = 24;
constexpr DWORD kTypeWireless = 71;
constexpr DWORD kTypeTunnel = 131;

// RFC 2863 operational states.
constexpr DWORD kOperUp = 1;
constexpr DWORD kOperDown = 2;
constexpr DWORD kOperTesting = 3;
constexpr DWORD kOperDormant = 5;
constexpr DWORD kOperNotPresent = 6;
constexpr DWORD kOperLowerLayerDown = 7;

std::string ReadSysFile(const std::string& name, const char* attribute)
{
    std::ifstream in("/sys/class/net/" + name + "/" + attribute);
    std::string value;
    std::getline(in, value);
    return value;
}

bool SysPathExists(const std::string& name, const char* entry)
{
    return access(("/sys/class/net/" + name + "/" + entry).c_str(), F_OK) == 0;
}

DWORD InterfaceType(const std::string& name, unsigned short hardwareType)
{
    switch (hardwareType) {
    case ARPHRD_ETHER:
        return SysPathExists(name, "wireless") || SysPathExists(name, "phy80211") ? kTypeWireless
                                                                                  : kTypeEthernet;
    case ARPHRD_IEEE80211: return kTypeWireless;
    case ARPHRD_LOOPBACK: return kTypeLoopback;
    case ARPHRD_PPP: return kTypePpp;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_NONE: return kTypeTunnel;
    default: return kTypeOther;
    }
}

// The kernel's operstate as RFC 2863 has it. "unknown" is what drivers that
// do not track the state (the loopback, many virtual devices) report; such an
// interface carries traffic whenever it is up and running.
DWORD OperStatus(const std::string& name, unsigned flags)
{
    const std::string state = ReadSysFile(name, "operstate");
    if (state == "up") return kOperUp;
    if (state == "unknown") return (flags & IFF_UP) && (flags & IFF_RUNNING) ? kOperUp : kOperDown;
    if (state == "dormant") return kOperDormant;
    if (state == "testing") return kOperTesting;
    if (state == "notpresent") return kOperNotPresent;
    if (state == "lowerlayerdown") return kOperLowerLayerDown;
    return kOperDown;
}

w32sim::NetInterface FromLinkEntry(const ifaddrs& entry)
{
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
    w32sim::NetInterface result;
    result.name = entry.ifa_name;
    result.index = static_cast<DWORD>(link->sll_ifindex);
    result.type = InterfaceType(result.name, link->sll_hatype);
    // The loopback has no physical address on the platform.
    if (result.type != kTypeLoopback)
        result.mac.assign(link->sll_addr, link->sll_addr + std::min<int>(link->sll_halen, 8));
    const long mtu = std::strtol(ReadSysFile(result.name, "mtu").c_str(), nullptr, 10);
    result.mtu = mtu > 0 ? static_cast<DWORD>(mtu) : 0;
    const long mbits = std::strtol(ReadSysFile(result.name, "speed").c_str(), nullptr, 10);
    result.speed = mbits > 0 ? static_cast<uint64_t>(mbits) * 1000000u : 0;
    result.adminUp = (entry.ifa_flags & IFF_UP) != 0;
    result.operStatus = OperStatus(result.name, entry.ifa_flags);
    return result;
}

// The bytes of a /proc hexadecimal field: IPv6 fields are in network order,
// the IPv4 route table's in the host's little-endian order.
bool HexBytes(const std::string& hex, bool reverse, BYTE* out, size_t size)
{
    if (hex.size() != 2 * size) return false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned long value = std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16);
        out[reverse ? size - 1 - i : i] = static_cast<BYTE>(value);
    }
    return true;
}

constexpr unsigned kRouteGateway = 0x2;  // RTF_GATEWAY

// Default routes through a gateway, by interface name.
std::multimap<std::string, w32sim::NetAddress> ReadDefaultGateways()
{
    std::multimap<std::string, w32sim::NetAddress> gateways;
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line);  // the heading
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask;
        w32sim::NetAddress address;
        if (destination != "00000000" || mask != "00000000" ||
            !(std::strtoul(flags.c_str(), nullptr, 16) & kRouteGateway) ||
            !HexBytes(gateway, true, address.bytes.data(), 4))
            continue;
        gateways.emplace(name, address);
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, destinationLength, source, sourceLength, nextHop, metric, refCount,
            use, flags, name;
        fields >> destination >> destinationLength >> source >> sourceLength >> nextHop >> metric >>
            refCount >> use >> flags >> name;
        w32sim::NetAddress address;
        address.ipv6 = true;
        if (destination != std::string(32, '0') || destinationLength != "00" ||
            !(std::strtoul(flags.c_str(), nullptr, 16) & kRouteGateway) ||
            !HexBytes(nextHop, false, address.bytes.data(), 16))
            continue;
        gateways.emplace(name, address);
    }
    return gateways;
}

// NLMSG_OK, without its comparison of the header's unsigned length with the
// signed count of bytes left (NLMSG_NEXT needs the count signed: it may step
// past the end, and the count then goes below zero rather than wrapping).
bool MessageFits(const nlmsghdr* header, int length)
{
    return length >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
           header->nlmsg_len <= static_cast<unsigned>(length);
}

// Dumps one of the kernel's routing tables (type RTM_GETADDR, RTM_GETNEIGH,
// ...; Message the request's family header, ifaddrmsg or ndmsg) for family,
// handing each message of the reply to take. A table that cannot be read
// gives no message; one cut short by an error gives those that came.
template <class Message, class Take>
void DumpNetlink(uint16_t type, int family, Take take)
{
    UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.Valid()) return;
    struct {
        nlmsghdr header;
        Message message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    // The family is the first byte of every such header.
    *reinterpret_cast<unsigned char*>(&request.message) = static_cast<unsigned char>(family);
    if (send(fd.Get(), &request, sizeof request, 0) < 0) return;

    std::vector<char> buffer(32768);
    for (;;) {
        const ssize_t received = recv(fd.Get(), buffer.data(), buffer.size(), 0);
        if (received <= 0) return;
        int length = static_cast<int>(received);
        for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
             MessageFits(header, length); header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) return;
            take(header);
        }
    }
}

}  // namespace

void FileAddress(const nlmsghdr* header, std::vector<w32sim::NetInterface>* interfaces)
{
    if (header->nlmsg_type != RTM_NEWADDR || header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return;
    const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
    const size_t size = message->ifa_family == AF_INET    ? 4
                        : message->ifa_family == AF_INET6 ? 16
                                                          : 0;
    if (size == 0) return;
    // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the same but
    // for a point-to-point link, where it is the peer's. The label
    // (IFA_LABEL) is not looked at.
    const BYTE* local = nullptr;
    const BYTE* address = nullptr;
    int length = static_cast<int>(header->nlmsg_len) -
                 static_cast<int>(NLMSG_LENGTH(sizeof(ifaddrmsg)));
    for (const rtattr* attribute = IFA_RTA(message); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (RTA_PAYLOAD(attribute) != size) continue;
        if (attribute->rta_type == IFA_LOCAL) local = static_cast<const BYTE*>(RTA_DATA(attribute));
        if (attribute->rta_type == IFA_ADDRESS)
            address = static_cast<const BYTE*>(RTA_DATA(attribute));
    }
    if (local) address = local;
    if (!address) return;
    for (w32sim::NetInterface& netInterface : *interfaces) {
        if (netInterface.index != message->ifa_index) continue;
        w32sim::NetAddress result;
        result.ipv6 = message->ifa_family == AF_INET6;
        result.prefixLength = message->ifa_prefixlen;
        std::memcpy(result.bytes.data(), address, size);
        netInterface.addresses.push_back(result);
        return;
    }
}

w32sim::Network ReadLinuxNetwork()
{
    w32sim::Network network;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return network;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET)
            network.interfaces.push_back(FromLinkEntry(*entry));
    std::sort(network.interfaces.begin(), network.interfaces.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });

    // Addresses come from the kernel's address table by interface index:
    // getifaddrs names an address by its label, and a labelled address
    // ("eth0:1") would match no interface by name. IPv4 first, then IPv6,
    // each in the kernel's order.
    for (int family : {AF_INET, AF_INET6})
        DumpNetlink<ifaddrmsg>(RTM_GETADDR, family, [&](const nlmsghdr* header) {
            FileAddress(header, &network.interfaces);
        });
    // The route tables name the device itself, never a label.
    for (const auto& [name, gateway] : ReadDefaultGateways()) {
        for (w32sim::NetInterface& netInterface : network.interfaces)
            if (netInterface.name == name) netInterface.gateways.push_back(gateway);
    }
    return network;
}

namespace {

struct Neighbour {
    int family = 0;
    BYTE address[16] = {};
    int interfaceIndex = 0;
    std::vector<BYTE> linkAddress;
    uint16_t state = 0;
};

// Parses one netlink neighbour message; false for other messages.
bool ParseNeighbour(const nlmsghdr* header, Neighbour* neighbour)
{
    if (header->nlmsg_type != RTM_NEWNEIGH) return false;
    const auto* message = static_cast<const ndmsg*>(NLMSG_DATA(header));
    neighbour->family = message->ndm_family;
    neighbour->interfaceIndex = message->ndm_ifindex;
    neighbour->state = message->ndm_state;
    int length =
        static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(ndmsg)));
    for (const rtattr* attribute = reinterpret_cast<const rtattr*>(
             reinterpret_cast<const char*>(message) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        const auto* data = static_cast<const BYTE*>(RTA_DATA(attribute));
        const size_t size = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == NDA_DST && size <= sizeof neighbour->address)
            std::memcpy(neighbour->address, data, size);
        else if (attribute->rta_type == NDA_LLADDR)
            neighbour->linkAddress.assign(data, data + size);
    }
    return true;
}

std::vector<Neighbour> ReadNeighbours(int family)
{
    std::vector<Neighbour> neighbours;
    DumpNetlink<ndmsg>(RTM_GETNEIGH, family, [&](const nlmsghdr* header) {
        Neighbour neighbour;
        if (ParseNeighbour(header, &neighbour)) neighbours.push_back(std::move(neighbour));
    });
    return neighbours;
}

constexpr uint16_t kResolvedStates =
    NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;

bool FindResolved(const w32sim::NetAddress& target, DWORD interfaceIndex, std::vector<BYTE>* mac)
{
    const int family = target.ipv6 ? AF_INET6 : AF_INET;
    const size_t size = target.ipv6 ? 16 : 4;
    for (const Neighbour& neighbour : ReadNeighbours(family)) {
        if (std::memcmp(neighbour.address, target.bytes.data(), size) != 0) continue;
        if (interfaceIndex != 0 && neighbour.interfaceIndex != static_cast<int>(interfaceIndex))
            continue;
        if (!(neighbour.state & kResolvedStates) || neighbour.linkAddress.empty()) continue;
        *mac = neighbour.linkAddress;
        return true;
    }
    return false;
}

// Makes the kernel resolve target: one datagram to the discard port. What
// becomes of the datagram does not matter; it fails harmlessly when target
// cannot be reached.
void ProvokeResolution(const w32sim::NetAddress& target, DWORD interfaceIndex,
                       const w32sim::NetAddress* source)
{
    constexpr uint16_t kDiscardPort = 9;
    sockaddr_storage to{}, from{};
    socklen_t size = 0;
    if (target.ipv6) {
        auto* to6 = reinterpret_cast<sockaddr_in6*>(&to);
        to6->sin6_family = AF_INET6;
        to6->sin6_port = htons(kDiscardPort);
        std::memcpy(to6->sin6_addr.s6_addr, target.bytes.data(), 16);
        to6->sin6_scope_id = interfaceIndex;
        auto* from6 = reinterpret_cast<sockaddr_in6*>(&from);
        from6->sin6_family = AF_INET6;
        if (source) std::memcpy(from6->sin6_addr.s6_addr, source->bytes.data(), 16);
        from6->sin6_scope_id = interfaceIndex;
        size = sizeof(sockaddr_in6);
    } else {
        auto* to4 = reinterpret_cast<sockaddr_in*>(&to);
        to4->sin_family = AF_INET;
        to4->sin_port = htons(kDiscardPort);
        std::memcpy(&to4->sin_addr, target.bytes.data(), 4);
        auto* from4 = reinterpret_cast<sockaddr_in*>(&from);
        from4->sin_family = AF_INET;
        if (source) std::memcpy(&from4->sin_addr, source->bytes.data(), 4);
        size = sizeof(sockaddr_in);
    }
    UniqueFd fd(socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return;
    if (source) (void)bind(fd.Get(), reinterpret_cast<sockaddr*>(&from), size);
    const char byte = 0;
    (void)sendto(fd.Get(), &byte, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), size);
}

}  // namespace

bool ResolveLinuxNeighbour(const w32sim::NetAddress& target, DWORD interfaceIndex,
                           const w32sim::NetAddress* source, unsigned timeoutMs,
                           std::vector<BYTE>* mac)
{
    if (FindResolved(target, interfaceIndex, mac)) return true;
    ProvokeResolution(target, interfaceIndex, source);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (FindResolved(target, interfaceIndex, mac)) return true;
    }
    return false;
}

}  // namespace w32
