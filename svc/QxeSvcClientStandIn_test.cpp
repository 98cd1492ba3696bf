// Who may serve the request pipe, on the Linux stand-in: the client must not
// take a service run by another user for the device service. The client, run
// as root here, reaches a pipe of any user; it asks for the pipe's owner
// (the server's user, from its socket's peer credentials) and takes a
// service of root alone. The test needs root, to start a server under
// another user, and is skipped without it.
#include "svc/QxeSvcClient.h"

#include "svc/QxeSvcProtocol.h"

#include "testing/PipeTestDirectory.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr int kLongMs = 20000;
constexpr uid_t kOtherUser = 65534;  // "nobody"

// A service written from the stand-in's documented socket protocol alone:
// the socket file of "QxeRecvPipe" in the pipe directory, bound by root and
// listened on as user. It answers one client's open and its version request
// (2.2.3), then ends. Runs in a child process; only async-signal-safe calls.
[[noreturn]] void ServeAs(uid_t user, const std::string& socketPath)
{
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        _exit(2);
    // A listening socket's peers see the credentials it had when it began to
    // listen.
    if (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) _exit(3);
    if (listen(server, 1) != 0) _exit(4);
    pollfd ready{server, POLLIN, 0};
    if (poll(&ready, 1, kLongMs) != 1) _exit(5);
    const int client = accept(server, nullptr, nullptr);
    uint8_t request = 0;
    if (client < 0 || recv(client, &request, 1, 0) != 1) _exit(0);  // refused by the client
    const uint8_t connected = 1;
    send(client, &connected, 1, MSG_NOSIGNAL);
    // The version request: header and body, two messages of the stand-in.
    // A client that hangs up instead has refused the service.
    uint8_t in[64];
    for (int messages = 0; messages < 2;) {
        uint8_t length[4];
        const ssize_t got = recv(client, length, 4, MSG_WAITALL);
        if (got == 0 && messages == 0) _exit(0);
        if (got != 4) _exit(6);
        const uint32_t n = qxe::GetU32(length);
        if (n > sizeof(in) || (n > 0 && recv(client, in, n, MSG_WAITALL) != ssize_t(n))) _exit(7);
        ++messages;
    }
    // One message of the stand-in holding the whole reply.
    uint8_t reply[4 + 2 + 24] = {};
    qxe::PutU32(reply, 26);
    reply[4] = 24;
    qxe::PutI32(reply + 6 + 8, 2);
    qxe::PutI32(reply + 6 + 12, 2);
    qxe::PutI32(reply + 6 + 16, 3);
    send(client, reply, sizeof(reply), MSG_NOSIGNAL);
    recv(client, in, 1, 0);  // until the client closes
    _exit(0);
}

// Connects a client to a service run by user. The service must have run as
// it should (exit code 0), whether the client took it or not.
QxStatus ConnectToServiceOf(uid_t user)
{
    PipeTestDirectory directory;
    const pid_t child = fork();
    if (child == 0) ServeAs(user, directory.Directory() + "/qxerecvpipe");
    QxStatus connected = QXAPI_E_NO_SERVICE;
    int status = -1;
    bool ended = false;
    {
        QxeSvcClient client;
        // The child may not listen yet; once it has ended there is no more
        // to try.
        for (int waited = 0; connected == QXAPI_E_NO_SERVICE && !ended && waited < kLongMs;
             waited += 5) {
            connected = client.Connect();
            if (connected == QXAPI_E_NO_SERVICE) usleep(5000);
            ended = waitpid(child, &status, WNOHANG) == child;
        }
    }
    for (int waited = 0; !ended; waited += 5) {
        if (waited >= kLongMs) kill(child, SIGKILL);
        usleep(5000);
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "service status " << status;
    return connected;
}

TEST(QxeSvcClientStandIn, ConnectsOnlyToAServiceOfItsOwnUserOrRoot)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a service as another user";
    EXPECT_EQ(ConnectToServiceOf(0), QXAPI_OK);
    EXPECT_EQ(ConnectToServiceOf(kOtherUser), QXAPI_E_NO_SERVICE);
}

}  // namespace
