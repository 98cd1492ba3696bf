#ifndef QX_W32_PIPESERVER_H
#define QX_W32_PIPESERVER_H

#include "PipeNamespace.h"
#include "UniqueFd.h"

#include <windows.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace w32 {

class PipeEnd;

// What a client and a server say before the messages begin: the client sends
// one request byte, the server answers with one verdict byte.
namespace pipe_protocol {
constexpr std::uint8_t kRequestOpen = 1;  // connect me to a free instance
// Answer once an instance is free; followed by the client's time-out in ms,
// 4 bytes little-endian (kWaitForever: no limit).
constexpr std::uint8_t kRequestWait = 2;
constexpr std::size_t kWaitRequestSize = 5;
constexpr std::uint32_t kWaitForever = 0xffffffff;
constexpr std::uint8_t kVerdictBusy = 0;       // no instance is free, or too many wait
constexpr std::uint8_t kVerdictConnected = 1;  // connected, or an instance is free
constexpr std::uint8_t kVerdictDenied = 2;     // the client's user may not connect
}  // namespace pipe_protocol

// The user of the process at the other end of a connected socket; for a
// server's socket, the user it ran as when it began to listen. False when the
// system cannot tell.
bool PeerUser(int socket, uid_t* user);
// The process at the other end of a connected socket: the one that called
// connect (or listen). 0 when the system cannot tell.
pid_t PeerProcess(int socket);

// The server side of one pipe name in this process: the listening socket in
// the pipe directory and the instances made by CreateNamedPipeA. A client
// that asks to open is given the first instance that listens, or told that
// all are busy; clients that ask to wait are answered in their order of
// arrival, one for each instance that listens, each within its own time-out.
// The last instance to close takes the socket away.
//
// Clients that have not asked yet, and clients that wait, are each bounded
// in number and in time. While those that have not asked are at their cap,
// the server takes no new connection: they wait in the socket's queue, and
// none that has asked is dropped to make room. A wait beyond the cap of
// waiting clients is answered "busy", and the client tries again. Running out
// of descriptors pauses the accepting too instead of retrying at once.
// Guarded by PipeMutex().
//
// Who may connect is the platform's default for a pipe, the user who made it
// and the system (root), unless the pipe was made for every user (a null
// DACL); the socket file's mode says the same to the file system.
class PipeServer : public std::enable_shared_from_this<PipeServer> {
public:
    // The server of name, made (and its socket bound) when this process has
    // none, then open to every user when everyUser is set (an existing
    // server keeps what it was made with); null with a Win32 error in *error
    // when the name is held by another process or the directory cannot be
    // used.
    static std::shared_ptr<PipeServer> OpenLocked(const std::string& name, DWORD maxInstances,
                                                  bool everyUser, DWORD* error);

    DWORD MaxInstances() const { return maxInstances_; }
    // The user who made the pipe.
    uid_t Owner() const { return owner_; }
    std::size_t InstanceCountLocked() const { return instances_.size(); }
    void AddInstanceLocked(PipeEnd* instance);
    // Takes the socket away with the last instance.
    void RemoveInstanceLocked(PipeEnd* instance);
    // An instance has begun to listen: answer the clients that wait.
    void InstanceListeningLocked();

    PipeServer(PipeDirectory directory, std::string file, DWORD maxInstances, bool everyUser);

private:
    struct Peer {
        UniqueFd socket;
        // The time limit of a client that has not asked yet, or the end of
        // the wait of one that waits (0: none).
        std::uint64_t timer = 0;
        bool waiting = false;  // asked to wait for a free instance
        bool waitsForever = false;
        std::chrono::steady_clock::time_point waitEnd;  // when its time-out runs out
        bool denied = false;   // runs as a user that may not connect
        std::uint8_t request[pipe_protocol::kWaitRequestSize] = {};
        std::size_t have = 0;  // bytes of the request received so far
    };
    using Peers = std::map<std::uint64_t, Peer>;  // by token: in order of arrival

    DWORD ListenLocked();
    // Gives the listening socket, bound as temporary, the pipe's file name,
    // unless a live server has it.
    DWORD TakeNameLocked(const std::string& temporary);
    void OnListener();
    // Whether a new client may be taken without passing the cap of those that
    // have not asked yet.
    bool HasRoomLocked() const;
    // Watches the listening socket exactly while the server takes clients.
    void UpdateAcceptingLocked();
    void AcceptLocked(UniqueFd socket);
    void PauseAcceptingLocked();
    void OnPauseOver();
    void OnPeer(std::uint64_t token);
    // Reads what the client has sent of its request, and acts once it is whole.
    void ReadRequestLocked(std::uint64_t token);
    void HandleRequestLocked(Peers::iterator it);
    void WaitLocked(Peers::iterator it);
    // The client's time to ask, or to wait, is over.
    void OnTimeUp(std::uint64_t token, std::uint64_t timer);
    void AnswerLocked(std::uint64_t token, std::uint8_t verdict);
    // Forgets the client (and closes its socket unless taken).
    void DropPeerLocked(Peers::iterator it);
    std::uint64_t AddPeerTimerLocked(std::uint64_t token, unsigned ms);
    PipeEnd* FreeInstanceLocked() const;
    std::size_t FreeInstanceCountLocked() const;
    // Tells waiting clients, oldest first, that an instance is free, one for
    // each free instance that no client told so before is on its way to; and,
    // while one is free, those whose time-out is about to run out.
    void GrantLocked();
    // A client took an instance: the oldest grant is used up.
    void UseGrantLocked();
    void OnGrantOver(std::uint64_t timer);
    void ShutdownLocked();
    // Whether a client of user may connect.
    bool Admits(uid_t user) const;

    PipeDirectory directory_;
    const std::string file_;
    const DWORD maxInstances_;
    const uid_t owner_;
    const bool everyUser_;
    UniqueFd listener_;
    std::uint64_t listenerToken_ = 0;
    std::uint64_t pauseTimer_ = 0;  // accepting is paused until it runs out
    std::vector<PipeEnd*> instances_;  // in order of creation
    bool accepting_ = false;  // the listening socket is watched
    Peers peers_;
    std::size_t silentPeers_ = 0;   // peers that have not asked yet
    std::size_t waitingPeers_ = 0;  // peers that wait for a free instance
    // The timers of the grants that clients may still be on their way with,
    // oldest first.
    std::vector<std::uint64_t> grants_;
};

}  // namespace w32

#endif
