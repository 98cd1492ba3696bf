#ifndef QX_TESTING_HOSTNETWORK_H
#define QX_TESTING_HOSTNETWORK_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

// One address of an interface as `ip -j addr` lists it.
struct HostAddress {
    bool ipv6 = false;
    std::array<uint8_t, 16> bytes{};  // 4 used for IPv4
    unsigned prefixLength = 0;
    std::string text;
};

// One interface of this machine, from `ip -j addr`.
struct HostInterface {
    int index = 0;
    std::string name;
    std::string linkType;   // "ether", "loopback", ...
    bool adminUp = false;   // the UP flag
    std::string operState;  // "UP", "DOWN", "UNKNOWN", ...
    std::vector<uint8_t> mac;
    std::vector<HostAddress> addresses;  // in the order listed

    // The first address of the family, or null.
    const HostAddress* First(bool ipv6) const;

    // Whether the interface carries traffic, as the kernel's running flag has
    // it and the system's adapter lists report it: its operational state is
    // "UP", or "UNKNOWN" (a driver that tracks no link state, such as a bridge
    // without ports or a tunnel) while the interface is enabled.
    bool OperUp() const;
};

// The interfaces of this machine as `ip -j addr` printed them when the test
// run began, from the snapshot file. A test added with qx_add_test(...
// READS_HOST_NETWORK) has the snapshot taken on the Linux host (so that a
// Windows test under Wine compares the same machine) and gets its path as
// QX_HOST_IP_ADDR_FILE. The environment variable of that name, when set,
// names the snapshot in place of snapshot: a run inside a network namespace
// of its own (testing/NetNamespace.h) compares that namespace. Throws
// std::runtime_error when the snapshot cannot be read.
std::vector<HostInterface> ReadHostInterfaces(const char* snapshot);

}  // namespace qxtest

#endif
