#include "PipeClient.h"

#include "Dispatcher.h"
#include "LastError.h"
#include "PipeNamespace.h"
#include "PipeServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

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

// Between two tries of a connection that the server's full queue turned
// away, a waiting client pauses at first briefly, then longer up to this.
constexpr unsigned kMaxRetryPauseMs = 16;

// The end of a time-out given in ms (-1: none).
class Deadline {
public:
    explicit Deadline(int timeoutMs)
        : forever_(timeoutMs < 0),
          end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0)))
    {
    }
    // The ms left, rounded up (-1: no end).
    int LeftMs() const
    {
        if (forever_) return -1;
        const auto left = end_ - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

private:
    bool forever_;
    std::chrono::steady_clock::time_point end_;
};

DWORD Connect(const sockaddr_un& address, socklen_t length, UniqueFd* peer)
{
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) return ErrorFromErrno(errno);
    if (connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return ConnectError(errno);
    *peer = std::move(socket);
    return ERROR_SUCCESS;
}

// The request as it goes on the socket: a wait carries the client's time-out
// (what is left of it), so that the server holds the client no longer.
std::vector<std::uint8_t> RequestBytes(std::uint8_t request, const Deadline& deadline)
{
    std::vector<std::uint8_t> bytes{request};
    if (request != pipe_protocol::kRequestWait) return bytes;
    const int left = deadline.LeftMs();
    const std::uint32_t ms =
        left < 0 ? pipe_protocol::kWaitForever : static_cast<std::uint32_t>(left);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(ms >> (8 * i)));
    return bytes;
}

// poll on one socket until deadline, resumed after a signal; without a
// deadline it only looks.
int PollUntil(pollfd* socket, const Deadline* deadline)
{
    int polled;
    while ((polled = poll(socket, 1, deadline ? deadline->LeftMs() : 0)) < 0 && errno == EINTR) {
    }
    return polled;
}

// One try of ConnectToPipe; *turnedAway tells that the server could not take
// the client for now and a later try may do.
DWORD TryConnect(const sockaddr_un& address, socklen_t length, std::uint8_t request,
                 const Deadline& deadline, UniqueFd* socket, uid_t* serverUser, bool* turnedAway)
{
    UniqueFd peer;
    DWORD error = Connect(address, length, &peer);
    // A full queue: the server takes no new client for now. The client
    // waits for room up to its time-out, as it waits for the verdict of a
    // server that has taken it but not answered yet.
    *turnedAway = error == ERROR_PIPE_BUSY;
    if (error != ERROR_SUCCESS) return error;
    uid_t user = 0;
    if (!PeerUser(peer.Get(), &user) || !TrustsServerOf(user)) return ERROR_ACCESS_DENIED;
    // Should the send fail, the server has closed; its verdict, if it gave
    // one, is still there to read.
    const std::vector<std::uint8_t> bytes = RequestBytes(request, deadline);
    send(peer.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);

    pollfd ready{peer.Get(), POLLIN, 0};
    int polled = PollUntil(&ready, nullptr);
    // A wait that has no answer yet is about to sleep: a test's hook learns
    // so, as it does of any other wait. From here on, an instance that
    // begins to listen ends it.
    const int left = deadline.LeftMs();
    if (polled == 0 && request == pipe_protocol::kRequestWait && left != 0)
        TellWaitHook(left < 0 ? INFINITE : static_cast<DWORD>(left));
    if (polled == 0) polled = PollUntil(&ready, &deadline);
    if (polled == 0) return ERROR_SEM_TIMEOUT;
    std::uint8_t verdict = 0;
    // Closed without a verdict: the pipe has gone, or the server has ended a
    // wait whose time was up.
    if (recv(peer.Get(), &verdict, 1, 0) != 1)
        return deadline.LeftMs() == 0 ? ERROR_SEM_TIMEOUT : ERROR_FILE_NOT_FOUND;
    switch (verdict) {
    case pipe_protocol::kVerdictConnected:
        *socket = std::move(peer);
        if (serverUser) *serverUser = user;
        return ERROR_SUCCESS;
    case pipe_protocol::kVerdictBusy:
        // To a wait: too many clients wait already.
        *turnedAway = request == pipe_protocol::kRequestWait;
        return ERROR_PIPE_BUSY;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

}  // namespace

DWORD ConnectToPipe(const std::string& name, std::uint8_t request, int timeoutMs,
                    UniqueFd* socket, uid_t* serverUser)
{
    const Deadline deadline(timeoutMs);
    PipeDirectory directory;
    const DWORD opened = directory.Open();
    if (opened == ERROR_PATH_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
    if (opened != ERROR_SUCCESS) return opened;
    sockaddr_un address{};
    socklen_t length = 0;
    directory.Address(PipeSocketFileName(name), &address, &length);

    for (unsigned pause = 1;; pause = std::min(2 * pause, kMaxRetryPauseMs)) {
        bool turnedAway = false;
        const DWORD error =
            TryConnect(address, length, request, deadline, socket, serverUser, &turnedAway);
        if (!turnedAway) return error;
        const int left = deadline.LeftMs();
        if (left == 0) return ERROR_SEM_TIMEOUT;
        usleep(1000 * (left < 0 ? pause : std::min<unsigned>(pause, static_cast<unsigned>(left))));
    }
}

}  // namespace w32
