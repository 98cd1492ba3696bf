#ifndef QX_W32SIM_NETWORK_H
#define QX_W32SIM_NETWORK_H

// What tests use to put simulated network tables in place of the live host
// behind the IP helper functions. Library code never includes this header.
// It uses the stand-in's own types only, so that the stand-in's Linux side
// can include it beside the host's socket headers.
#include <w32/guid.h>
#include <w32/types.h>

#include <array>
#include <string>
#include <vector>

namespace w32sim {

// One IP address with its prefix length; bytes in network order, the first
// 4 used for IPv4.
struct NetAddress {
    bool ipv6 = false;
    std::array<BYTE, 16> bytes{};
    unsigned prefixLength = 0;
};

// Address texts to NetAddress ("192.0.2.2", "fe80::1"); a text that does not
// read throws std::invalid_argument.
NetAddress Ipv4(const std::string& text, unsigned prefixLength = 24);
NetAddress Ipv6(const std::string& text, unsigned prefixLength = 64);

// One interface, as every IP helper function reports it.
struct NetInterface {
    std::string name;       // description and friendly name
    DWORD index = 0;        // the interface index (IfIndex, Index, dwIndex)
    DWORD type = 6;         // IANA ifType: 6 Ethernet, 71 IEEE 802.11, 24 loopback
    std::vector<BYTE> mac;  // physical address, at most 8 bytes
    DWORD mtu = 1500;
    uint64_t speed = 0;    // bits per second
    bool adminUp = true;   // enabled
    DWORD operStatus = 1;  // IF_OPER_STATUS: 1 up, 2 down, 5 dormant, 7 lower layer down
    std::vector<NetAddress> addresses;  // unicast, in this order
    std::vector<NetAddress> gateways;   // default gateways
    GUID guid{};                        // the adapter's name; all zero: made from the index
};

// A neighbour the system can resolve (SendARP, ResolveIpNetEntry2).
struct NetNeighbour {
    NetAddress address;
    DWORD interfaceIndex = 0;
    std::vector<BYTE> mac;
};

// The calls whose failure a test can inject.
enum class NetCall {
    GetAdaptersAddresses,
    GetAdaptersInfo,
    GetNumberOfInterfaces,
    GetIfTable,
    GetIfEntry,
    SendARP,
    ResolveIpNetEntry2,
};

// call answers error from its (afterCalls + 1)th call on. A size error
// (ERROR_BUFFER_OVERFLOW, ERROR_INSUFFICIENT_BUFFER) asks for one row more
// than the tables need, as when an interface arrives between two calls.
struct NetFailure {
    NetCall call;
    DWORD error;
    int afterCalls = 0;
};

struct Network {
    std::vector<NetInterface> interfaces;
    std::vector<NetNeighbour> neighbours;
    std::vector<NetFailure> failures;
};

// The IP helper functions answer from network until UseLiveNetwork; the
// calls are counted afresh from here.
void SimulateNetwork(const Network& network);

// Back to the live host (the default).
void UseLiveNetwork();

// What the live back end reads from the host now.
Network ReadLiveNetwork();

// The adapter name a GUID of all zeros stands for: {0000000N-0000-0000-0000-000000000000}
// with the interface index N.
GUID InterfaceGuid(const NetInterface& netInterface);

}  // namespace w32sim

#endif
