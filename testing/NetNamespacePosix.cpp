#include "testing/NetNamespace.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>

namespace qxtest {
namespace {

constexpr const char* kSnapshotVariable = "QX_HOST_IP_ADDR_FILE";
constexpr const char* kSkippedMark = "[  SKIPPED ]";
constexpr const char* kInnerSkippedMark = "[  skipped ]";

// What is made inside the namespace, in order (see the header). The
// interfaces make no IPv6 link-local address of their own, which the kernel
// would add some time after each comes up; their IPv6 address is given, and
// without duplicate detection, so that it is usable at once.
constexpr const char* kSetUp[] = {
    "link add v0 index 10 type veth peer name v1 index 11",
    "link add br0 index 12 type bridge",
    "link set v0 addrgenmode none",
    "link set v1 addrgenmode none",
    "link set br0 addrgenmode none",
    "link set v0 up",
    "link set v1 up",
    "link set br0 up",
    "addr add 10.9.8.7/24 dev v0 label v0:1",
    "addr add fd00:9::7/64 dev v0 nodad",
    "addr add 10.9.9.1/24 dev v1",
    "addr add 10.9.9.2/24 dev v1 label v1:a",
    "addr add 10.1.1.1/24 dev br0",
};

int ExitStatus(int status)
{
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ThisProgram()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

NetNamespace::NetNamespace()
{
    if (geteuid() != 0) {
        why_ = "a network namespace needs root";
        return;
    }
    static std::atomic<int> next{0};
    const std::string unique = std::to_string(getpid()) + "-" + std::to_string(next++);
    name_ = "qxtest-" + unique;
    snapshot_ = "/tmp/qxtest-ip-addr-" + unique + ".json";
    if (!Command("ip netns add " + name_)) {
        why_ = "`ip netns add` failed: this machine allows no network namespace";
        return;
    }
    exists_ = true;
    for (const char* step : kSetUp) {
        if (!Command("ip -n " + name_ + " " + step)) {
            why_ = std::string("`ip ") + step + "` failed in the namespace";
            return;
        }
    }
    // The pair reports its link up a moment after both ends are enabled, and
    // the kernel settles each state a little later still: the snapshot is
    // taken once both ends are up and no state has changed for 0.2 s, so
    // that it shows what the tests then read.
    const std::string links = "ip -n " + name_ + " -br link";
    const std::string settled = "a=$(" + links + "); sleep 0.2; b=$(" + links +
                                "); [ \"$a\" = \"$b\" ] && echo \"$b\" | "
                                "grep -c '^v[01]@[a-z0-9]* *UP' | grep -qx 2";
    if (!Command("for i in $(seq 50); do " + settled + " && exit 0; done; exit 1")) {
        why_ = "the virtual Ethernet pair did not come up";
        return;
    }
    if (!Command("ip -n " + name_ + " -j addr > " + snapshot_)) {
        why_ = "`ip -j addr` failed in the namespace";
        return;
    }
    made_ = true;
}

NetNamespace::~NetNamespace()
{
    if (exists_) Command("ip netns del " + name_);
    if (!snapshot_.empty()) std::remove(snapshot_.c_str());
}

// Runs command with the shell, its errors discarded; whether it succeeded.
bool NetNamespace::Command(const std::string& command)
{
    return ExitStatus(std::system(("(" + command + ") 2>/dev/null").c_str())) == 0;
}

bool NetNamespace::RunTests(const std::string& filter, std::string* output) const
{
    const std::string command = "ip netns exec " + name_ + " env " + kSnapshotVariable + "=" +
                                snapshot_ + " timeout 300 '" + ThisProgram() + "'" +
                                " --gtest_filter='" + filter + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char chunk[4096];
    size_t read = 0;
    while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, read);
    const bool passed = ExitStatus(pclose(pipe)) == 0;
    bool skipped = false;
    for (size_t at = output->find(kSkippedMark); at != std::string::npos;
         at = output->find(kSkippedMark, at)) {
        output->replace(at, std::strlen(kSkippedMark), kInnerSkippedMark);
        skipped = true;
    }
    return passed && !skipped;
}

}  // namespace qxtest
