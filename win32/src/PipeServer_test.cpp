// The pipe server as seen from the socket side.
#include "PipeNamespace.h"
#include "PipeServer.h"

#include "testing/PipeTestDirectory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

class PipeServerTest : public ::testing::Test {
protected:
    HANDLE NewServer()
    {
        return CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 4, 0, 0, 0, nullptr);
    }
    std::string SocketPath() const { return directory_.Directory() + "/" + name_; }
    sockaddr_un Address() const
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, SocketPath().c_str());
        return address;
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
        int peer = socket(AF_UNIX, SOCK_STREAM, 0);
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

}  // namespace
