#ifndef QX_W32_LINUXNETWORK_H
#define QX_W32_LINUXNETWORK_H

// The live Linux host as the stand-in's network tables: interfaces from
// getifaddrs and /sys/class/net, their addresses from the kernel's address
// table (netlink), default gateways from /proc/net/route and
// /proc/net/ipv6_route, neighbours from the kernel's neighbour table
// (netlink). Only host headers meet here, never the platform's socket types.
#include <w32sim/network.h>

#include <vector>

struct nlmsghdr;

namespace w32 {

// The host's interfaces, in index order, each with its addresses (IPv4
// first) and default gateways. Neighbours are not read here.
w32sim::Network ReadLinuxNetwork();

// Files the address of one message of the kernel's address table
// (RTM_NEWADDR) under the interface of its index, after the addresses it
// has. A labelled address ("eth0:1") is its interface's like any other. A
// message of another kind, or for an index none of interfaces has, is passed
// over.
void FileAddress(const nlmsghdr* header, std::vector<w32sim::NetInterface>* interfaces);

// The link-layer address of target as the kernel resolves it. A target not
// yet in the neighbour table is sent one UDP datagram (from source when it is
// given and local) to start resolution, and the table is polled for up to
// timeoutMs. interfaceIndex scopes an IPv6 link-local target and narrows the
// search when not 0. False when no address came.
bool ResolveLinuxNeighbour(const w32sim::NetAddress& target, DWORD interfaceIndex,
                           const w32sim::NetAddress* source, unsigned timeoutMs,
                           std::vector<BYTE>* mac);

}  // namespace w32

#endif
