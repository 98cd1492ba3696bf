// The pipe server as seen from the socket side.
#include "PipeNamespace.h"
#include "PipeServer.h"

#include "testing/PipeTestDirectory.h"
#include "testing/Watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A plain socket whose blocking calls give up after kHangMs.
int BoundedSocket()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval bound{static_cast<time_t>(qxtest::kHangMs / 1000), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    return fd;
}

// Whether the server closes fd's connection (with no verdict) by deadline.
bool ClosedByServer(int fd, Clock::time_point deadline)
{
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    char byte;
    return poll(&ready, 1, std::max<int>(0, static_cast<int>(left.count()))) == 1 &&
           recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class PipeServerTest : public ::testing::Test {
protected:
    HANDLE NewServer()
    {
        return CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 4, 0, 0, 0, nullptr);
    }
    // A client of the pipe, through the API.
    HANDLE NewClient() const
    {
        return CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
    std::string SocketPath() const { return directory_.Directory() + "/" + name_; }
    sockaddr_un Address() const
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, SocketPath().c_str());
        return address;
    }

    // Connects fd to the pipe's socket.
    bool ConnectTo(int fd) const
    {
        const sockaddr_un address = Address();
        return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    // Opens the pipe from fd, connected, and returns the server's verdict.
    int OpenFrom(int fd) const
    {
        const std::uint8_t open = w32::pipe_protocol::kRequestOpen;
        std::uint8_t verdict = 0xff;
        if (send(fd, &open, 1, MSG_NOSIGNAL) != 1 || recv(fd, &verdict, 1, 0) != 1) return -1;
        return verdict;
    }

    PipeTestDirectory directory_;
    const std::string name_ = directory_.UniqueName("server");
    const std::string path_ = PipeTestDirectory::PathOf(name_);
};

TEST_F(PipeServerTest, TheSocketIsPrivateAndGoesWithTheLastInstance)
{
    HANDLE first = NewServer();
    HANDLE second = NewServer();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    struct stat info {};
    ASSERT_EQ(lstat(SocketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CloseHandle(first);
    EXPECT_EQ(lstat(SocketPath().c_str(), &info), 0);
    CloseHandle(second);
    EXPECT_NE(lstat(SocketPath().c_str(), &info), 0);
}

TEST_F(PipeServerTest, ASocketLeftBehindIsReplacedButOneInUseIsNot)
{
    const sockaddr_un address = Address();
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(stale);
    HANDLE server = NewServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(server);

    int live = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(live, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(live, 4), 0);
    EXPECT_EQ(NewServer(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    close(live);
}

TEST_F(PipeServerTest, AClientOfAnotherUserIsDenied)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    HANDLE server = NewServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // Open the file modes, so that only the check of the peer's user stands
    // in the way.
    ASSERT_EQ(chmod(directory_.Directory().c_str(), 0777), 0);
    ASSERT_EQ(chmod(SocketPath().c_str(), 0666), 0);
    const sockaddr_un address = Address();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only plain system calls here: the child has no I/O thread.
        if (setuid(65534) != 0) _exit(10);
        const int peer = BoundedSocket();
        if (connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            _exit(11);
        const unsigned char open = w32::pipe_protocol::kRequestOpen;
        unsigned char verdict = 0xff;
        if (send(peer, &open, 1, MSG_NOSIGNAL) != 1) _exit(12);
        const ssize_t got = recv(peer, &verdict, 1, 0);
        _exit(got == 1 && verdict == w32::pipe_protocol::kVerdictDenied ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The instance is still free for the right user.
    HANDLE client =
        CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    CloseHandle(client);
    CloseHandle(server);
}

// A client that connects as soon as the socket file is there is never
// refused: the file appears only once its socket listens.
TEST_F(PipeServerTest, TheSocketFileAppearsOnlyOnceItsSocketListens)
{
    constexpr int kRounds = 200;
    std::vector<std::string> names;
    for (int i = 0; i < kRounds; ++i) names.push_back(directory_.UniqueName("appear"));
    // The round the prober is at; kRounds once it is done.
    std::atomic<int> probing{-1};
    std::atomic<int> refused{0}, missed{0};
    qxtest::TestThread prober("the prober", [&] {
        for (int i = 0; i < kRounds; ++i) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, (directory_.Directory() + "/" + names[i]).c_str());
            const auto deadline = Clock::now() + std::chrono::milliseconds(qxtest::kHangMs);
            probing = i;
            for (;;) {
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const bool connected =
                    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
                const int error = errno;
                close(fd);
                if (connected) break;
                if (error == ECONNREFUSED) ++refused;
                if (error != ENOENT) break;
                if (Clock::now() > deadline) {
                    ++missed;
                    break;
                }
            }
        }
        probing = kRounds;
    });
    // Each server is made while the prober tries its name, and closed once
    // the prober has moved on.
    const auto reached = [&](int round) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(qxtest::kHangMs);
        while (probing < round && Clock::now() < deadline) std::this_thread::yield();
        return probing >= round;
    };
    for (int i = 0; i < kRounds && reached(i); ++i) {
        HANDLE server = CreateNamedPipeA(PipeTestDirectory::PathOf(names[i]).c_str(),
                                         PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 0, 0, 0,
                                         nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_TRUE(reached(i + 1)) << "round " << i;
        CloseHandle(server);
    }
    prober.Join();
    EXPECT_EQ(probing, kRounds);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(missed, 0);
}

// The sockets of a test, closed at its end.
struct Sockets {
    ~Sockets()
    {
        for (int fd : fds) close(fd);
    }
    std::vector<int> fds;
};

// Raises the soft limit of descriptors to at least count, or says why not.
::testing::AssertionResult RoomForDescriptors(rlim_t count)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return ::testing::AssertionFailure() << errno;
    if (limit.rlim_cur >= count) return ::testing::AssertionSuccess();
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < count)
        return ::testing::AssertionFailure() << "the hard limit is " << limit.rlim_max;
    limit.rlim_cur = count;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return ::testing::AssertionFailure() << errno;
    return ::testing::AssertionSuccess();
}

// Clients that connect and never ask are held up to a cap, and each is
// dropped only once its own time limit is up: none makes room for another.
// Those beyond the cap wait in the socket's queue and get their turn.
TEST_F(PipeServerTest, ClientsThatDoNotAskAreDroppedOnlyWhenTheirTimeIsUp)
{
    HANDLE server = NewServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    constexpr std::size_t kCap = 64;
    constexpr std::size_t kSilent = 100;  // beyond the cap, within the queue
    constexpr auto kTimeLimit = std::chrono::milliseconds(5000);
    // The server's timers never end early; this only covers the rounding of
    // their clock.
    constexpr auto kRounding = std::chrono::milliseconds(100);
    Sockets silent;
    const Clock::time_point begun = Clock::now();
    for (std::size_t i = 0; i < kSilent; ++i) {
        silent.fds.push_back(BoundedSocket());
        ASSERT_TRUE(ConnectTo(silent.fds.back())) << errno;
    }
    const Clock::time_point connected = Clock::now();
    // The later ones are taken only after the first have been dropped.
    const Clock::time_point deadline =
        connected + 2 * kTimeLimit + std::chrono::milliseconds(qxtest::kHangMs);
    for (std::size_t i = 0; i < kSilent; ++i) {
        ASSERT_TRUE(ClosedByServer(silent.fds[i], deadline)) << "connection " << i;
        EXPECT_GE(Clock::now() - connected, kTimeLimit - std::chrono::milliseconds(500))
            << "connection " << i << " was dropped before its time was up";
        // One beyond the cap is taken only once one before it has been
        // dropped, and is given its whole time from then on.
        if (i >= kCap) {
            EXPECT_GE(Clock::now() - begun, 2 * kTimeLimit - kRounding)
                << "connection " << i << " was taken while the cap was reached";
        }
    }
    // An honest client is served afterwards.
    ASSERT_TRUE(WaitNamedPipeA(path_.c_str(), qxtest::kHangMs)) << GetLastError();
    HANDLE client = NewClient();
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(client);
    CloseHandle(server);
}

// Sends a wait request with the time-out ms from fd.
bool SendWait(int fd, std::uint32_t ms)
{
    std::uint8_t request[w32::pipe_protocol::kWaitRequestSize] = {
        w32::pipe_protocol::kRequestWait};
    for (int i = 0; i < 4; ++i) request[1 + i] = static_cast<std::uint8_t>(ms >> (8 * i));
    return send(fd, request, sizeof(request), MSG_NOSIGNAL) == ssize_t(sizeof(request));
}

// A client that waits for an instance and never hangs up is held no longer
// than its own time-out (and a short grace), not until an instance is free.
TEST_F(PipeServerTest, AWaitEndsAtItsOwnTimeOut)
{
    HANDLE server = NewServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE busy = NewClient();
    ASSERT_NE(busy, INVALID_HANDLE_VALUE) << GetLastError();
    Sockets waiter;
    waiter.fds.push_back(BoundedSocket());
    ASSERT_TRUE(ConnectTo(waiter.fds[0]));
    ASSERT_TRUE(SendWait(waiter.fds[0], 100));
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(qxtest::kHangMs);
    EXPECT_TRUE(ClosedByServer(waiter.fds[0], deadline));
    CloseHandle(busy);
    CloseHandle(server);
}

// Clients that wait without limit while every instance is busy are held up to
// a cap; a wait beyond it is told at once that the pipe is busy (and the
// client tries again later), so descriptors stay bounded.
TEST_F(PipeServerTest, ClientsThatWaitAreBoundedInNumber)
{
    constexpr std::size_t kCap = 512;
    constexpr std::size_t kWaiters = kCap + 50;
    const ::testing::AssertionResult room = RoomForDescriptors(3 * kWaiters + 256);
    if (!room) GTEST_SKIP() << "too few descriptors allowed: " << room.message();
    HANDLE server = NewServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE busy = NewClient();
    ASSERT_NE(busy, INVALID_HANDLE_VALUE) << GetLastError();
    Sockets waiters;
    for (std::size_t i = 0; i < kWaiters; ++i) {
        waiters.fds.push_back(BoundedSocket());
        ASSERT_TRUE(ConnectTo(waiters.fds.back())) << "waiter " << i << ": " << errno;
        ASSERT_TRUE(SendWait(waiters.fds.back(), w32::pipe_protocol::kWaitForever));
    }
    // Those beyond the cap are answered, in order, after the first have been
    // taken in; so once they have their answer, the first have theirs too.
    for (std::size_t i = kCap; i < kWaiters; ++i) {
        std::uint8_t verdict = 0xff;
        ASSERT_EQ(recv(waiters.fds[i], &verdict, 1, 0), 1) << "waiter " << i;
        EXPECT_EQ(verdict, w32::pipe_protocol::kVerdictBusy) << "waiter " << i;
    }
    std::uint8_t verdict = 0xff;
    for (std::size_t i = 0; i < kCap; ++i)
        ASSERT_LT(recv(waiters.fds[i], &verdict, 1, MSG_DONTWAIT), 0) << "waiter " << i;
    // Once an instance is free, the oldest waiter is told.
    HANDLE second = NewServer();
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_EQ(recv(waiters.fds[0], &verdict, 1, 0), 1);
    EXPECT_EQ(verdict, w32::pipe_protocol::kVerdictConnected);
    CloseHandle(busy);
    CloseHandle(second);
    CloseHandle(server);
}

// With no descriptor left for a new connection, the server stops looking at
// it for a while instead of failing to accept it over and over, and takes it
// once descriptors are free again.
TEST_F(PipeServerTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning)
{
    HANDLE server = NewServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // The I/O thread answers a wait, so it is running before the descriptors
    // run out: the sanitizers' checks of a thread that starts cannot work
    // without one (they report a false fault instead).
    ASSERT_TRUE(WaitNamedPipeA(path_.c_str(), qxtest::kHangMs));
    const int client = BoundedSocket();
    ASSERT_GE(client, 0);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> filler;
    {
        rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(client + 32);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
        const int exhausted = errno;
        ASSERT_TRUE(ConnectTo(client));
        const double before = ProcessCpuSeconds();
        // An observation window, not an ordering: what the I/O thread burns
        // in it while the connection cannot be taken.
        Sleep(1000);
        const double burnt = ProcessCpuSeconds() - before;
        for (int fd : filler) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(exhausted, EMFILE);
        EXPECT_LT(burnt, 0.5) << "seconds of processor time while out of descriptors";
    }
    EXPECT_EQ(OpenFrom(client), w32::pipe_protocol::kVerdictConnected);
    close(client);
    CloseHandle(server);
}

}  // namespace
