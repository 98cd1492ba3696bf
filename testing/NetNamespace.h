#ifndef QX_TESTING_NETNAMESPACE_H
#define QX_TESTING_NETNAMESPACE_H

// A network namespace of a test's own, with interfaces that a plain host
// seldom has, for the tests that compare what they read of this machine's
// network with `ip -j addr` (testing/HostNetwork.h). Only root on Linux can
// make one, as CI runs (NetNamespacePosix.cpp); elsewhere, Windows included
// (NetNamespaceWindows.cpp), Made() is false and the test skips.
//
// The namespace holds, besides its loopback (left down):
//   v0 (index 10), one end of a virtual Ethernet pair, up, whose only IPv4
//       address 10.9.8.7/24 carries the label "v0:1", and fd00:9::7/64;
//   v1 (index 11), the other end, up, with 10.9.9.1/24 and the labelled
//       10.9.9.2/24 ("v1:a");
//   br0 (index 12), a bridge without ports, up, with 10.1.1.1/24: the
//       kernel reports its state as unknown.
// v0 comes first among the Ethernet adapters, so that a test that takes the
// first adapter up with an IPv4 address takes the labelled one.
// Everything is made inside the namespace, and deleting the namespace at the
// end deletes it all: no address or interface of the host is touched.
#include <string>

namespace qxtest {

class NetNamespace {
public:
    // Makes the namespace and its interfaces; see Made().
    NetNamespace();
    // Deletes the namespace and the snapshot.
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // Whether the namespace stands; when not, Why() says what failed.
    bool Made() const { return made_; }
    const std::string& Why() const { return why_; }

    // Runs this test program once more inside the namespace with
    // --gtest_filter=filter and a snapshot of the namespace's `ip -j addr`
    // in place of the host's (the environment variable
    // QX_HOST_IP_ADDR_FILE, which ReadHostInterfaces honours). True when
    // every test it ran passed and none was skipped (each found what it
    // looks for); output gets what the run wrote, with GoogleTest's mark of a
    // skipped test in lower case: CTest would take the outer test for
    // skipped on seeing the mark itself.
    bool RunTests(const std::string& filter, std::string* output) const;

private:
    bool Command(const std::string& command);

    std::string name_;
    std::string snapshot_;
    bool made_ = false;
    bool exists_ = false;
    std::string why_;
};

}  // namespace qxtest

#endif
