#ifndef QX_W32_PIPESERVER_H
#define QX_W32_PIPESERVER_H

#include "PipeNamespace.h"
#include "UniqueFd.h"

#include <windows.h>

#include <sys/types.h>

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
constexpr std::uint8_t kRequestWait = 2;  // answer once an instance is free
constexpr std::uint8_t kVerdictBusy = 0;       // no instance is free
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
// all are busy; a client that asks to wait is answered once one listens. The
// last instance to close takes the socket away. Clients that have not asked
// yet are bounded in number and in time, and running out of descriptors
// pauses the accepting instead of retrying at once. Guarded by PipeMutex().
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
        std::uint64_t timer = 0;  // the time limit of a client that has not asked yet
        bool waiting = false;     // asked to wait for a free instance
        bool denied = false;      // runs as a user that may not connect
    };
    using Peers = std::map<std::uint64_t, Peer>;  // by token: in order of arrival

    DWORD ListenLocked();
    // Gives the listening socket, bound as temporary, the pipe's file name,
    // unless a live server has it.
    DWORD TakeNameLocked(const std::string& temporary);
    void OnListener();
    void AcceptLocked(UniqueFd socket);
    void PauseAcceptingLocked();
    void OnPauseOver();
    void OnPeer(std::uint64_t token);
    void OnSilence(std::uint64_t token);
    void AnswerLocked(std::uint64_t token, std::uint8_t verdict);
    // Forgets the client (and closes its socket unless taken).
    void DropPeerLocked(Peers::iterator it);
    void StopTimerLocked(Peer& peer);
    PipeEnd* FreeInstanceLocked() const;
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
    Peers peers_;
    std::size_t silentPeers_ = 0;  // peers whose time limit runs
};

}  // namespace w32

#endif
