#include "PipeClient.h"

#include "LastError.h"
#include "PipeNamespace.h"
#include "PipeServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace w32 {

namespace {

DWORD ConnectError(int error)
{
    switch (error) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTSOCK:
        return ERROR_FILE_NOT_FOUND;
    case EAGAIN:
        return ERROR_PIPE_BUSY;  // the server's queue of new connections is full
    default:
        return ErrorFromErrno(error);
    }
}

bool TrustsServerOf(uid_t user)
{
    const uid_t self = geteuid();
    return user == self || user == 0 || self == 0;
}

}  // namespace

DWORD ConnectToPipe(const std::string& name, std::uint8_t request, int timeoutMs,
                    UniqueFd* socket, uid_t* serverUser)
{
    PipeDirectory directory;
    DWORD error = directory.Open();
    if (error == ERROR_PATH_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
    if (error != ERROR_SUCCESS) return error;
    sockaddr_un address{};
    socklen_t length = 0;
    directory.Address(PipeSocketFileName(name), &address, &length);

    UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!peer.Valid()) return ErrorFromErrno(errno);
    if (connect(peer.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        return ConnectError(errno);
    uid_t user = 0;
    if (!PeerUser(peer.Get(), &user) || !TrustsServerOf(user)) return ERROR_ACCESS_DENIED;
    // Should the send fail, the server has closed; its verdict, if it gave
    // one, is still there to read.
    send(peer.Get(), &request, 1, MSG_NOSIGNAL);

    pollfd ready{peer.Get(), POLLIN, 0};
    int polled;
    while ((polled = poll(&ready, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (polled == 0) return ERROR_SEM_TIMEOUT;
    std::uint8_t verdict = 0;
    if (recv(peer.Get(), &verdict, 1, 0) != 1) return ERROR_FILE_NOT_FOUND;
    switch (verdict) {
    case pipe_protocol::kVerdictConnected:
        *socket = std::move(peer);
        if (serverUser) *serverUser = user;
        return ERROR_SUCCESS;
    case pipe_protocol::kVerdictBusy:
        return ERROR_PIPE_BUSY;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

}  // namespace w32
