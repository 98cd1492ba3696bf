#include "PipeServer.h"

#include "IoEngine.h"
#include "LastError.h"
#include "PipeEnd.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <tuple>

namespace w32 {

namespace {

using ServerKey = std::tuple<dev_t, ino_t, std::string>;

// The servers of this process by directory and socket file. Made on first use
// and never destroyed.
std::map<ServerKey, PipeServer*>& Servers()
{
    static auto* servers = new std::map<ServerKey, PipeServer*>;
    return *servers;
}

// How long a process waits for the directory's lock. Its holders keep it
// for a few system calls; in a directory shared by several users, though,
// another user could hold it for good.
constexpr unsigned kDirectoryLockWaitMs = 2000;

// Holds the directory's lock while a socket file is made or taken away, so
// that two processes never both decide that a name is free.
class DirectoryLock {
public:
    explicit DirectoryLock(int fd) : fd_(fd)
    {
        for (unsigned waited = 0; !held_ && waited <= kDirectoryLockWaitMs; ++waited) {
            held_ = flock(fd_, LOCK_EX | LOCK_NB) == 0;
            if (!held_ && errno == EWOULDBLOCK) usleep(1000);
        }
    }
    ~DirectoryLock()
    {
        if (held_) flock(fd_, LOCK_UN);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool Held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

// A client sends its request as soon as it has connected; one that has not
// within this time is dropped. While this many have not, no new client is
// taken: one that has already asked must never make room for another.
constexpr unsigned kRequestTimeLimitMs = 5000;
constexpr std::size_t kMaxSilentPeers = 64;
// While this many clients wait for a free instance, a new one is told that
// the pipe is busy, and tries again (PipeClient.cpp). Each wait ends by its
// own time-out as well.
constexpr std::size_t kMaxWaitingPeers = 512;
// The server holds a waiting client this much past the client's own time-out,
// so that the client sees its time run out rather than the server close.
constexpr unsigned kWaitGraceMs = 100;
// A waiting client whose time-out runs out within this time is told of an
// instance that is free, though another client has its turn: its wait ends
// as a wait on the platform does when an instance listens, and it may try
// again, instead of ending for nothing while the clients before it are
// served.
constexpr auto kLastCallMs = std::chrono::milliseconds(250);
// How long a waiting client that was told of a free instance has to come for
// it before the next one is told.
constexpr unsigned kGrantMs = 250;
// How long accepting pauses when the process is out of descriptors.
constexpr unsigned kAcceptPauseMs = 100;
constexpr int kBacklog = 64;

// What accept4 fails with while descriptors or memory are short: the
// connection stays queued, so retrying at once would only spin.
bool ShortOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A name of the directory that no pipe's file has (those never begin with
// '.'), for a socket that does not listen yet.
std::string TemporaryName(const std::string& file, unsigned attempt)
{
    return ".new-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + "-" + file;
}

// Whether a server answers on the socket file at address.
bool SomeoneListens(const sockaddr_un& address, socklen_t length)
{
    UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    return !probe.Valid() ||
           connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
           errno != ECONNREFUSED;
}

// Whether the client at the other end of socket has hung up.
bool HungUp(int socket)
{
    std::uint8_t byte = 0;
    ssize_t got;
    while ((got = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void SendByte(int socket, std::uint8_t byte)
{
    while (send(socket, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool PeerUser(int socket, uid_t* user)
{
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    *user = peer.uid;
    return true;
}

pid_t PeerProcess(int socket)
{
    ucred peer{};
    socklen_t length = sizeof(peer);
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 ? peer.pid : 0;
}

PipeServer::PipeServer(PipeDirectory directory, std::string file, DWORD maxInstances,
                       bool everyUser)
    : directory_(std::move(directory)), file_(std::move(file)), maxInstances_(maxInstances),
      owner_(geteuid()), everyUser_(everyUser)
{
}

bool PipeServer::Admits(uid_t user) const { return everyUser_ || user == owner_ || user == 0; }

std::shared_ptr<PipeServer> PipeServer::OpenLocked(const std::string& name, DWORD maxInstances,
                                                   bool everyUser, DWORD* error)
{
    PipeDirectory directory;
    *error = directory.Open();
    if (*error != ERROR_SUCCESS) return nullptr;
    const std::string file = PipeSocketFileName(name);
    const ServerKey key{directory.Device(), directory.Inode(), file};
    auto found = Servers().find(key);
    if (found != Servers().end()) return found->second->shared_from_this();

    auto server =
        std::make_shared<PipeServer>(std::move(directory), file, maxInstances, everyUser);
    *error = server->ListenLocked();
    if (*error != ERROR_SUCCESS) return nullptr;
    Servers().emplace(key, server.get());
    return server;
}

DWORD PipeServer::ListenLocked()
{
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.Valid()) return ErrorFromErrno(errno);
    // The socket is bound and set listening under a name of its own and only
    // then given the pipe's name, so that a client never finds a socket that
    // would refuse it.
    std::string temporary;
    for (unsigned attempt = 0; temporary.empty(); ++attempt) {
        sockaddr_un address{};
        socklen_t length = 0;
        directory_.Address(TemporaryName(file_, attempt), &address, &length);
        if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0)
            temporary = TemporaryName(file_, attempt);
        else if (errno != EADDRINUSE || attempt == 100)
            return ErrorFromErrno(errno);
    }
    DWORD error = ERROR_SUCCESS;
    if (fchmodat(directory_.Fd(), temporary.c_str(), everyUser_ ? 0666 : 0600, 0) != 0 ||
        listen(listener.Get(), kBacklog) != 0)
        error = ErrorFromErrno(errno);
    if (error == ERROR_SUCCESS) error = TakeNameLocked(temporary);
    if (error != ERROR_SUCCESS) {
        unlinkat(directory_.Fd(), temporary.c_str(), 0);
        return error;
    }
    std::weak_ptr<PipeServer> weak = shared_from_this();
    listenerToken_ = IoEngine::Add(listener.Get(), EPOLLIN, [weak](std::uint64_t, std::uint32_t) {
        if (auto self = weak.lock()) self->OnListener();
    });
    accepting_ = true;
    listener_ = std::move(listener);
    return ERROR_SUCCESS;
}

DWORD PipeServer::TakeNameLocked(const std::string& temporary)
{
    DirectoryLock lock(directory_.Fd());
    if (!lock.Held()) return ERROR_ACCESS_DENIED;
    struct stat info {};
    if (fstatat(directory_.Fd(), file_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // A socket file is there: in use when a server answers on it, else
        // left behind by a process that ended, and then replaced.
        sockaddr_un address{};
        socklen_t length = 0;
        directory_.Address(file_, &address, &length);
        if (!S_ISSOCK(info.st_mode) || SomeoneListens(address, length)) return ERROR_ACCESS_DENIED;
    } else if (errno != ENOENT) {
        return ErrorFromErrno(errno);
    }
    if (renameat(directory_.Fd(), temporary.c_str(), directory_.Fd(), file_.c_str()) != 0)
        return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

void PipeServer::AddInstanceLocked(PipeEnd* instance)
{
    instances_.push_back(instance);
    InstanceListeningLocked();
}

void PipeServer::RemoveInstanceLocked(PipeEnd* instance)
{
    instances_.erase(std::remove(instances_.begin(), instances_.end(), instance), instances_.end());
    if (instances_.empty()) ShutdownLocked();
}

void PipeServer::ShutdownLocked()
{
    if (!listener_.Valid()) return;
    IoEngine::Remove(listenerToken_);
    accepting_ = false;
    if (pauseTimer_ != 0) IoEngine::Remove(pauseTimer_);
    pauseTimer_ = 0;
    for (std::uint64_t grant : grants_) IoEngine::Remove(grant);
    grants_.clear();
    {
        // Without the lock too: while the socket still listens, no other
        // process takes the name, so the file is still this server's.
        DirectoryLock lock(directory_.Fd());
        unlinkat(directory_.Fd(), file_.c_str(), 0);
    }
    listener_.Reset();
    // Clients that wait see the pipe gone.
    while (!peers_.empty()) DropPeerLocked(peers_.begin());
    Servers().erase(ServerKey{directory_.Device(), directory_.Inode(), file_});
}

PipeEnd* PipeServer::FreeInstanceLocked() const
{
    for (PipeEnd* instance : instances_) {
        if (instance->ListeningLocked()) return instance;
    }
    return nullptr;
}

std::size_t PipeServer::FreeInstanceCountLocked() const
{
    return static_cast<std::size_t>(std::count_if(
        instances_.begin(), instances_.end(), [](PipeEnd* i) { return i->ListeningLocked(); }));
}

void PipeServer::InstanceListeningLocked() { GrantLocked(); }

void PipeServer::GrantLocked()
{
    // Telling every waiting client at once would send them all after one
    // instance, and all but one would have spent an attempt for nothing; in
    // order of arrival, each is served in its turn.
    std::size_t free = FreeInstanceCountLocked();
    for (auto it = peers_.begin(); it != peers_.end() && free > grants_.size();) {
        const std::uint64_t token = it->first;
        const bool waiting = it->second.waiting;
        const bool gone = waiting && HungUp(it->second.socket.Get());
        ++it;
        if (!waiting) continue;
        // One that has given up, though the I/O thread has not seen it yet,
        // would hold the grant for nothing.
        if (gone) {
            DropPeerLocked(peers_.find(token));
            continue;
        }
        std::weak_ptr<PipeServer> weak = shared_from_this();
        grants_.push_back(IoEngine::AddTimer(kGrantMs, [weak](std::uint64_t timer, std::uint32_t) {
            if (auto self = weak.lock()) self->OnGrantOver(timer);
        }));
        AnswerLocked(token, pipe_protocol::kVerdictConnected);
    }
    if (free == 0) return;
    const auto lastCall = std::chrono::steady_clock::now() + kLastCallMs;
    for (auto it = peers_.begin(); it != peers_.end();) {
        const std::uint64_t token = it->first;
        const Peer& peer = it->second;
        ++it;
        if (peer.waiting && !peer.waitsForever && peer.waitEnd <= lastCall)
            AnswerLocked(token, pipe_protocol::kVerdictConnected);
    }
}

void PipeServer::UseGrantLocked()
{
    if (grants_.empty()) return;
    IoEngine::Remove(grants_.front());
    grants_.erase(grants_.begin());
}

void PipeServer::OnGrantOver(std::uint64_t timer)
{
    PipeLock lock(PipeMutex());
    auto it = std::find(grants_.begin(), grants_.end(), timer);
    if (it == grants_.end()) return;
    // The client did not come: the instance is for the next one.
    grants_.erase(it);
    GrantLocked();
}

void PipeServer::AnswerLocked(std::uint64_t token, std::uint8_t verdict)
{
    auto it = peers_.find(token);
    if (it == peers_.end()) return;
    SendByte(it->second.socket.Get(), verdict);
    DropPeerLocked(it);
}

void PipeServer::DropPeerLocked(Peers::iterator it)
{
    IoEngine::Remove(it->first);
    if (it->second.timer != 0) IoEngine::Remove(it->second.timer);
    --(it->second.waiting ? waitingPeers_ : silentPeers_);
    peers_.erase(it);
    UpdateAcceptingLocked();
}

bool PipeServer::HasRoomLocked() const { return silentPeers_ < kMaxSilentPeers; }

void PipeServer::UpdateAcceptingLocked()
{
    // While it is not watched, new connections wait in the socket's queue;
    // once that is full, clients find the pipe busy.
    const bool wanted = listener_.Valid() && pauseTimer_ == 0 && HasRoomLocked();
    if (wanted == accepting_) return;
    IoEngine::Watch(listenerToken_, wanted ? std::uint32_t{EPOLLIN} : 0u);
    accepting_ = wanted;
}

void PipeServer::OnListener()
{
    PipeLock lock(PipeMutex());
    if (!listener_.Valid() || pauseTimer_ != 0) return;
    while (HasRoomLocked()) {
        UniqueFd peer(accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (peer.Valid()) {
            AcceptLocked(std::move(peer));
        } else if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        } else {
            if (ShortOfResources(errno)) PauseAcceptingLocked();
            break;
        }
    }
    UpdateAcceptingLocked();
}

std::uint64_t PipeServer::AddPeerTimerLocked(std::uint64_t token, unsigned ms)
{
    std::weak_ptr<PipeServer> weak = shared_from_this();
    return IoEngine::AddTimer(ms, [weak, token](std::uint64_t timer, std::uint32_t) {
        if (auto self = weak.lock()) self->OnTimeUp(token, timer);
    });
}

void PipeServer::AcceptLocked(UniqueFd socket)
{
    uid_t user = 0;
    const bool trusted = PeerUser(socket.Get(), &user) && Admits(user);
    std::weak_ptr<PipeServer> weak = shared_from_this();
    const std::uint64_t token =
        IoEngine::Add(socket.Get(), EPOLLIN, [weak](std::uint64_t token, std::uint32_t) {
            if (auto self = weak.lock()) self->OnPeer(token);
        });
    Peer& entry = peers_[token];
    entry.socket = std::move(socket);
    entry.denied = !trusted;
    ++silentPeers_;
    entry.timer = AddPeerTimerLocked(token, kRequestTimeLimitMs);
    // A client sends its request right after connecting, so it is usually
    // here already: answering it now keeps a burst of clients from counting
    // as silent.
    ReadRequestLocked(token);
}

void PipeServer::PauseAcceptingLocked()
{
    std::weak_ptr<PipeServer> weak = shared_from_this();
    pauseTimer_ = IoEngine::AddTimer(kAcceptPauseMs, [weak](std::uint64_t, std::uint32_t) {
        if (auto self = weak.lock()) self->OnPauseOver();
    });
    // The listening socket stays readable while its connections wait, so it
    // is left out of the watch until the pause is over.
    UpdateAcceptingLocked();
}

void PipeServer::OnPauseOver()
{
    PipeLock lock(PipeMutex());
    pauseTimer_ = 0;
    UpdateAcceptingLocked();
}

void PipeServer::OnTimeUp(std::uint64_t token, std::uint64_t timer)
{
    PipeLock lock(PipeMutex());
    auto it = peers_.find(token);
    if (it == peers_.end() || it->second.timer != timer) return;
    // Too late to ask, or to be answered: a client that waits has given up
    // by now, and one that has not is not held any longer.
    it->second.timer = 0;
    DropPeerLocked(it);
}

void PipeServer::OnPeer(std::uint64_t token)
{
    PipeLock lock(PipeMutex());
    ReadRequestLocked(token);
}

void PipeServer::ReadRequestLocked(std::uint64_t token)
{
    auto it = peers_.find(token);
    if (it == peers_.end()) return;
    Peer& peer = it->second;
    for (;;) {
        // A waiting client that speaks again, or one that hangs up, is done
        // with; a request is read to its end and no further.
        std::size_t size = 1;
        if (peer.have > 0 && peer.request[0] == pipe_protocol::kRequestWait)
            size = pipe_protocol::kWaitRequestSize;
        const std::size_t want = peer.waiting ? 1 : size - peer.have;
        std::uint8_t scratch = 0;
        std::uint8_t* into = peer.waiting ? &scratch : peer.request + peer.have;
        const ssize_t got = recv(peer.socket.Get(), into, want, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0 || peer.waiting) {
            DropPeerLocked(it);
            return;
        }
        peer.have += static_cast<std::size_t>(got);
        if (peer.have == 1 && peer.request[0] == pipe_protocol::kRequestWait) continue;
        if (peer.have == size) break;
    }
    HandleRequestLocked(it);
}

void PipeServer::HandleRequestLocked(Peers::iterator it)
{
    const std::uint64_t token = it->first;
    const std::uint8_t request = it->second.request[0];
    PipeEnd* instance = FreeInstanceLocked();
    if (it->second.denied) {
        AnswerLocked(token, pipe_protocol::kVerdictDenied);
    } else if (request == pipe_protocol::kRequestOpen && instance) {
        UniqueFd socket = std::move(it->second.socket);
        DropPeerLocked(it);
        SendByte(socket.Get(), pipe_protocol::kVerdictConnected);
        UseGrantLocked();
        instance->AttachLocked(std::move(socket));
    } else if (request == pipe_protocol::kRequestOpen) {
        AnswerLocked(token, pipe_protocol::kVerdictBusy);
    } else if (request == pipe_protocol::kRequestWait) {
        WaitLocked(it);
    } else {
        DropPeerLocked(it);
    }
}

void PipeServer::WaitLocked(Peers::iterator it)
{
    if (waitingPeers_ >= kMaxWaitingPeers) {
        AnswerLocked(it->first, pipe_protocol::kVerdictBusy);
        return;
    }
    Peer& peer = it->second;
    std::uint32_t timeoutMs = 0;
    for (std::size_t i = 1; i < pipe_protocol::kWaitRequestSize; ++i)
        timeoutMs |= static_cast<std::uint32_t>(peer.request[i]) << (8 * (i - 1));
    if (peer.timer != 0) IoEngine::Remove(peer.timer);
    peer.timer = 0;
    --silentPeers_;
    peer.waiting = true;
    ++waitingPeers_;
    // The server ends the wait too, so that a client that never hangs up is
    // not held past its own time-out.
    peer.waitsForever = timeoutMs == pipe_protocol::kWaitForever;
    peer.waitEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!peer.waitsForever) {
        const unsigned held = std::min(timeoutMs, ~0u - kWaitGraceMs) + kWaitGraceMs;
        peer.timer = AddPeerTimerLocked(it->first, held);
    }
    // A wait that comes while an instance is free for it is answered at once;
    // otherwise it takes its turn behind those that came first.
    GrantLocked();
    UpdateAcceptingLocked();
}

}  // namespace w32
