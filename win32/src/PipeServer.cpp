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

// Holds the directory's lock while a socket file is made or taken away, so
// that two processes never both decide that a name is free.
class DirectoryLock {
public:
    explicit DirectoryLock(int fd) : fd_(fd)
    {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~DirectoryLock() { flock(fd_, LOCK_UN); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_;
};

void SendByte(int socket, std::uint8_t byte)
{
    while (send(socket, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool PeerIsTrusted(int socket)
{
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == geteuid() || peer.uid == 0;
}

PipeServer::PipeServer(PipeDirectory directory, std::string file, DWORD maxInstances)
    : directory_(std::move(directory)), file_(std::move(file)), maxInstances_(maxInstances)
{
}

std::shared_ptr<PipeServer> PipeServer::OpenLocked(const std::string& name, DWORD maxInstances,
                                                   DWORD* error)
{
    PipeDirectory directory;
    *error = directory.Open();
    if (*error != ERROR_SUCCESS) return nullptr;
    const std::string file = PipeSocketFileName(name);
    const ServerKey key{directory.Device(), directory.Inode(), file};
    auto found = Servers().find(key);
    if (found != Servers().end()) return found->second->shared_from_this();

    auto server = std::make_shared<PipeServer>(std::move(directory), file, maxInstances);
    *error = server->ListenLocked();
    if (*error != ERROR_SUCCESS) return nullptr;
    Servers().emplace(key, server.get());
    return server;
}

DWORD PipeServer::ListenLocked()
{
    sockaddr_un address{};
    socklen_t length = 0;
    directory_.Address(file_, &address, &length);
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.Valid()) return ErrorFromErrno(errno);

    DirectoryLock lock(directory_.Fd());
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (bind(listener.Get(), raw, length) != 0) {
        if (errno != EADDRINUSE) return ErrorFromErrno(errno);
        // A socket file is there: in use when a server answers on it, else
        // left behind by a process that ended, and then replaced.
        UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        struct stat info {};
        if (!probe.Valid() || connect(probe.Get(), raw, length) == 0 || errno != ECONNREFUSED ||
            fstatat(directory_.Fd(), file_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISSOCK(info.st_mode))
            return ERROR_ACCESS_DENIED;
        if (unlinkat(directory_.Fd(), file_.c_str(), 0) != 0 || bind(listener.Get(), raw, length) != 0)
            return ErrorFromErrno(errno);
    }
    if (fchmodat(directory_.Fd(), file_.c_str(), 0600, 0) != 0 || listen(listener.Get(), 64) != 0) {
        const DWORD error = ErrorFromErrno(errno);
        unlinkat(directory_.Fd(), file_.c_str(), 0);
        return error;
    }
    std::weak_ptr<PipeServer> weak = shared_from_this();
    listenerToken_ = IoEngine::Add(listener.Get(), EPOLLIN, [weak](std::uint64_t, std::uint32_t) {
        if (auto self = weak.lock()) self->OnListener();
    });
    listener_ = std::move(listener);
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
    {
        DirectoryLock lock(directory_.Fd());
        unlinkat(directory_.Fd(), file_.c_str(), 0);
    }
    listener_.Reset();
    for (auto& entry : peers_) IoEngine::Remove(entry.first);
    peers_.clear();  // clients that wait see the pipe gone
    Servers().erase(ServerKey{directory_.Device(), directory_.Inode(), file_});
}

PipeEnd* PipeServer::FreeInstanceLocked() const
{
    for (PipeEnd* instance : instances_) {
        if (instance->ListeningLocked()) return instance;
    }
    return nullptr;
}

void PipeServer::InstanceListeningLocked()
{
    std::vector<std::uint64_t> waiting;
    for (auto& entry : peers_) {
        if (entry.second.waiting) waiting.push_back(entry.first);
    }
    for (std::uint64_t token : waiting) AnswerLocked(token, pipe_protocol::kVerdictConnected);
}

void PipeServer::AnswerLocked(std::uint64_t token, std::uint8_t verdict)
{
    auto it = peers_.find(token);
    if (it == peers_.end()) return;
    IoEngine::Remove(token);
    SendByte(it->second.socket.Get(), verdict);
    peers_.erase(it);
}

void PipeServer::OnListener()
{
    PipeLock lock(PipeMutex());
    if (!listener_.Valid()) return;
    for (;;) {
        UniqueFd peer(accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!peer.Valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        const bool trusted = PeerIsTrusted(peer.Get());
        std::weak_ptr<PipeServer> weak = shared_from_this();
        const std::uint64_t token =
            IoEngine::Add(peer.Get(), EPOLLIN, [weak](std::uint64_t token, std::uint32_t) {
                if (auto self = weak.lock()) self->OnPeer(token);
            });
        Peer& entry = peers_[token];
        entry.socket = std::move(peer);
        entry.denied = !trusted;
    }
}

void PipeServer::OnPeer(std::uint64_t token)
{
    PipeLock lock(PipeMutex());
    auto it = peers_.find(token);
    if (it == peers_.end()) return;
    std::uint8_t request = 0;
    ssize_t got;
    do {
        got = recv(it->second.socket.Get(), &request, 1, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A waiting client that speaks again, or one that hangs up, is done with.
    if (got != 1 || it->second.waiting) {
        IoEngine::Remove(token);
        peers_.erase(it);
        return;
    }
    PipeEnd* instance = FreeInstanceLocked();
    if (it->second.denied) {
        AnswerLocked(token, pipe_protocol::kVerdictDenied);
    } else if (request == pipe_protocol::kRequestOpen && instance) {
        UniqueFd socket = std::move(it->second.socket);
        IoEngine::Remove(token);
        peers_.erase(it);
        SendByte(socket.Get(), pipe_protocol::kVerdictConnected);
        instance->AttachLocked(std::move(socket));
    } else if (request == pipe_protocol::kRequestOpen) {
        AnswerLocked(token, pipe_protocol::kVerdictBusy);
    } else if (request == pipe_protocol::kRequestWait && instance) {
        AnswerLocked(token, pipe_protocol::kVerdictConnected);
    } else if (request == pipe_protocol::kRequestWait) {
        it->second.waiting = true;
    } else {
        IoEngine::Remove(token);
        peers_.erase(it);
    }
}

}  // namespace w32
