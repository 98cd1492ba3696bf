// Who reaches whose pipes when processes of several users share one pipe
// directory: the test runs as root, as CI does, and starts processes of
// three other users. The device service runs as root and connects to the
// event pipe of each client process, whatever its user; no other user may.
#include "testing/PipeTestDirectory.h"
#include "testing/RunProgram.h"
#include "testing/Watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Users that no account of the machine is expected to have.
constexpr unsigned kUserA = 64101;
constexpr unsigned kUserB = 64102;
constexpr unsigned kUserC = 64103;

const std::string kDenied = "error " + std::to_string(ERROR_ACCESS_DENIED);

class PipeUsersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes of other users";
    }
    // A folder for one peer's output, which every user may enter.
    std::string NewWorkDir() { return pipes_.NewWorkFolder(); }

    // The peer's one line of output, run as user to its end.
    std::string Peer(unsigned user, const std::vector<std::string>& args)
    {
        const qxtest::ProgramOutput run =
            qxtest::RunProgramAs(user, QX_PIPE_USER_PEER, args, NewWorkDir());
        return FirstLine(run.out);
    }

    // A peer serving name as user, once it listens (or has failed to).
    std::unique_ptr<qxtest::ChildProgram> Server(unsigned user, const std::string& name,
                                                 bool everyone)
    {
        std::vector<std::string> args = {"serve", name};
        if (everyone) args.push_back("everyone");
        auto server =
            std::make_unique<qxtest::ChildProgram>(user, QX_PIPE_USER_PEER, args, NewWorkDir());
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(qxtest::kHangMs);
        while (server->Output().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(FirstLine(server->Output()), "listening");
        return server;
    }

    // Opens the pipe name here, as root, and has the peer's exchange.
    DWORD OpenAsRoot(const std::string& name)
    {
        HANDLE pipe = CreateFileA(PipeTestDirectory::PathOf(name).c_str(),
                                  GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        if (pipe == INVALID_HANDLE_VALUE) return GetLastError();
        char hello[16] = {};
        DWORD got = 0;
        DWORD written = 0;
        const bool exchanged = ReadFile(pipe, hello, sizeof(hello), &got, nullptr) &&
                               std::string(hello, got) == "hello" &&
                               WriteFile(pipe, "thanks", 6, &written, nullptr);
        CloseHandle(pipe);
        return exchanged ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    }

    static std::string FirstLine(const std::string& text)
    {
        return text.substr(0, text.find('\n'));
    }

    // The machine's pipe directory that all of them share.
    PipeTestDirectory pipes_{PipeTestDirectory::Users::kShared};
};

// The client's event pipe: its own user's pipe with the default security,
// which the service (root) reaches and a third user does not.
TEST_F(PipeUsersTest, AUsersPipeLetsInRootButNoOtherUser)
{
    const std::string name = pipes_.UniqueName("events");
    auto server = Server(kUserA, name, false);
    EXPECT_EQ(Peer(kUserC, {"open", name}), kDenied);
    EXPECT_EQ(OpenAsRoot(name), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(server->Wait(int(qxtest::kHangMs)), 0);
    EXPECT_EQ(FirstLine(server->Output()), "listening") << server->Output();
}

// The service's request pipe: root's, made for every user. A pipe of root
// with the default security stays root's alone.
TEST_F(PipeUsersTest, RootsPipeLetsInEveryUserOnlyWhenMadeForEveryUser)
{
    for (const bool everyone : {true, false}) {
        SCOPED_TRACE(everyone ? "for every user" : "default security");
        const std::string name = pipes_.UniqueName("service");
        SECURITY_DESCRIPTOR descriptor;
        ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
        HANDLE server = CreateNamedPipeA(PipeTestDirectory::PathOf(name).c_str(),
                                         PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_WAIT, 1,
                                         4096, 4096, 0, everyone ? &attributes : nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
        qxtest::ChildProgram client(kUserA, QX_PIPE_USER_PEER, {"open", name}, NewWorkDir());
        if (everyone) {
            qxtest::Watchdog watchdog("serving a client of another user",
                                      [&] { CloseHandle(server); });
            EXPECT_TRUE(ConnectNamedPipe(server, nullptr) ||
                        GetLastError() == DWORD(ERROR_PIPE_CONNECTED));
            DWORD done = 0;
            char thanks[16] = {};
            EXPECT_TRUE(WriteFile(server, "hello", 5, &done, nullptr));
            EXPECT_TRUE(ReadFile(server, thanks, sizeof(thanks), &done, nullptr));
            EXPECT_EQ(std::string(thanks, done), "thanks");
        }
        EXPECT_EQ(client.Wait(int(qxtest::kHangMs)), everyone ? 0 : 1);
        EXPECT_EQ(FirstLine(client.Output()), everyone ? "ok" : kDenied);
        CloseHandle(server);
    }
}

// Open to every user or not, a pipe whose server runs as another user that
// is not root is refused by the client itself: no user passes for the
// service, nor for another user's pipe.
TEST_F(PipeUsersTest, AClientTakesNoServerOfAnotherUserButRoot)
{
    const std::string name = pipes_.UniqueName("other");
    auto server = Server(kUserB, name, true);
    EXPECT_EQ(Peer(kUserA, {"open", name}), kDenied);
    EXPECT_EQ(OpenAsRoot(name), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(server->Wait(int(qxtest::kHangMs)), 0);
}

// A shared directory is one that only root can have made, with the sticky
// bit, so that no user can take away or replace another's sockets.
TEST_F(PipeUsersTest, TheSharedDirectoryMustBeRootsAndSticky)
{
    const std::string& dir = pipes_.Directory();
    const std::string name = pipes_.UniqueName("left");
    // A socket file left behind by a process of user B that has ended.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (dir + "/" + name).c_str());
    const int left = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(left);
    // Nobody answers on it, so only the sticky bit keeps it from user A.
    ASSERT_EQ(chmod(address.sun_path, 0666), 0);
    ASSERT_EQ(chown(address.sun_path, kUserB, kUserB), 0);
    EXPECT_EQ(Peer(kUserA, {"serve", name}), kDenied) << "user A replaced user B's socket";

    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    EXPECT_EQ(Peer(kUserA, {"serve", pipes_.UniqueName("loose")}), kDenied)
        << "a directory without the sticky bit";
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    ASSERT_EQ(chown(dir.c_str(), kUserB, kUserB), 0);
    EXPECT_EQ(Peer(kUserA, {"serve", pipes_.UniqueName("users")}), kDenied)
        << "a sticky directory of another user";
}

}  // namespace
