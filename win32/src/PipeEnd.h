#ifndef QX_W32_PIPEEND_H
#define QX_W32_PIPEEND_H

#include "KernelObject.h"
#include "PipeStream.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace w32 {

class PipeServer;

// The one lock of the pipes: it guards every pipe end, every pipe server and
// the OVERLAPPED records of their pending operations. The condition is
// notified whenever an operation completes.
std::mutex& PipeMutex();
std::condition_variable& PipeCompleted();
using PipeLock = std::unique_lock<std::mutex>;

// One end of a pipe: a server instance made by CreateNamedPipeA or a client
// end made by CreateFileA. Operations complete in their order on the I/O
// thread, or at once when they can.
class PipeEnd : public KernelObject {
public:
    enum class State { kListening, kConnected, kDisconnected };

    struct Options {
        bool overlapped = false;   // opened with FILE_FLAG_OVERLAPPED
        bool messageRead = false;  // reads one message at a time
        std::size_t receiveLimit = 65536;
        uid_t owner = 0;           // the user who made the pipe (its server's)
    };

    // A server instance, listening for a client.
    PipeEnd(std::shared_ptr<PipeServer> server, const Options& options);
    // A client end connected through socket.
    PipeEnd(UniqueFd socket, const Options& options);
    ~PipeEnd() override;

    // Enters the I/O thread; the client end's constructor leaves this to the
    // caller, which must call it before the end is used.
    void StartLocked();

    BOOL Read(void* buffer, DWORD len, DWORD* done, OVERLAPPED* record);
    BOOL Write(const void* buffer, DWORD len, DWORD* done, OVERLAPPED* record);
    BOOL Connect(OVERLAPPED* record);
    BOOL Disconnect();
    BOOL Peek(void* buffer, DWORD size, DWORD* copied, DWORD* total, DWORD* left);
    void CancelFromThread(std::thread::id thread);
    void HandleClosed() override;

    bool IsServer() const { return server_ != nullptr; }
    // The user who made the pipe: the pipe's owner on the platform.
    uid_t Owner() const { return options_.owner; }

    // For the server, under PipeMutex().
    State StateLocked() const { return state_; }
    bool ListeningLocked() const { return state_ == State::kListening; }
    // A client has been given this instance.
    void AttachLocked(UniqueFd socket);
    // The process that opened the client end, while one is connected.
    BOOL ClientProcess(ULONG* process);

private:
    struct Operation {
        OVERLAPPED* record = nullptr;  // null once its caller has been told
        std::thread::id thread;
        void* buffer = nullptr;        // a read's destination
        DWORD len = 0;
        std::vector<std::uint8_t> frame;  // a write's message, framed
        std::size_t sent = 0;
    };
    using Queue = std::deque<std::unique_ptr<Operation>>;

    DWORD NotConnectedErrorLocked() const;
    BOOL StartOperation(PipeLock& lock, Queue& queue, std::unique_ptr<Operation> operation,
                        DWORD* done);
    // The length of the read that waits at the front, if any.
    std::optional<DWORD> WaitingReadLocked() const;
    void ServeLocked();
    void ServeReadsLocked();
    void ServeWritesLocked();
    void WatchLocked();
    void OnReady(std::uint64_t token, std::uint32_t events);
    void DropConnectionLocked(DWORD error);
    void FailAllLocked(DWORD error);

    const std::shared_ptr<PipeServer> server_;  // null on a client end
    const Options options_;
    State state_;
    std::unique_ptr<PipeStream> stream_;
    pid_t clientProcess_ = 0;  // of the connected client, on a server end
    std::uint64_t token_ = 0;
    bool closed_ = false;
    Queue reads_;
    Queue writes_;
    std::unique_ptr<Operation> connect_;
};

// Records the outcome of an operation in its OVERLAPPED record, sets the
// record's event and wakes whoever waits for it. Under PipeMutex().
void CompleteLocked(OVERLAPPED* record, DWORD error, DWORD bytes);

}  // namespace w32

#endif
