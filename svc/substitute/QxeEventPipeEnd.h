#ifndef QX_SVC_SUBSTITUTE_QXEEVENTPIPEEND_H
#define QX_SVC_SUBSTITUTE_QXEEVENTPIPEEND_H

#include "xp/IXpMutex.h"
#include "xp/IXpThread.h"
#include "xp/QxStatus.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// The substitute service's end of one client's event pipe: a client end
// opened for overlapped I/O, the messages waiting for the client, and a
// thread of its own that writes them. Whoever posts a message never waits
// for the client: one that pauses, or never reads, holds up neither the
// other clients nor the service. A client that takes nothing for
// kStallLimitMs while messages wait for it, or falls kMaxWaiting messages
// behind, is dropped: the end says so on the standard output, writes no
// more and closes its pipe, so that the client, once it has read what came,
// learns that no more will. Post and Alive may come from any thread.
class QxeEventPipeEnd {
public:
    // How long a client may take nothing while messages wait for it. A
    // client busy with one event for a second or so still gets every later
    // one; only one that has stopped reading is dropped.
    static constexpr DWORD kStallLimitMs = 5000;
    // How many messages may wait for one client: a client that reads, but
    // more slowly than events come, would otherwise hold more and more of
    // the service's memory.
    static constexpr size_t kMaxWaiting = 65536;

    QxeEventPipeEnd();
    // Stops the writing thread (a write under way is cancelled) and closes
    // the pipe; the messages still waiting are dropped.
    ~QxeEventPipeEnd();
    QxeEventPipeEnd(const QxeEventPipeEnd&) = delete;
    QxeEventPipeEnd& operator=(const QxeEventPipeEnd&) = delete;

    // Opens "\\.\pipe\" + name as a client and starts the writing thread. A
    // pipe not there yet, or whose instance is still busy, is tried again
    // for about a second: a client registers its pipe once its accept thread
    // has begun, which may be just before that thread's instance listens.
    // QXAPI_E_NOT_FOUND when it could not be opened, QXAPI_E_FAILED when no
    // event or thread could be made for it, QXAPI_E_EXISTS when open.
    QxStatus Open(const std::string& name);

    // Queues one message body (at most 65534 bytes), to go with its short
    // header. False when the end is not open, has dropped its client, or
    // the body is too long; a body that finds kMaxWaiting messages waiting
    // drops the client.
    bool Post(const std::vector<uint8_t>& body);

    // Whether the client is still there to take its messages: the end has
    // not dropped it, and the pipe's other end is still open. A process
    // that has ended has closed its end of the pipe, so an end that is
    // alive belongs to a process that runs.
    bool Alive();

private:
    // How a message or a part of one went.
    enum class Outcome { kWritten, kGone, kStalled, kStopped };

    // Makes the events and the mutex, once; false when one cannot be made.
    bool Prepare();
    // Opens the pipe at path, trying again for about a second.
    QxStatus OpenPipe(const std::string& path);
    static int WriterThread(void* end);
    // Writes the waiting messages in order until the end stops or drops
    // its client; a dropped client's pipe is closed.
    void WriteWaiting();
    // Writes until the end stops (false) or the client is dropped (true).
    bool WriteUntilDropped();
    // The next waiting message; false when none waits.
    bool Take(std::vector<uint8_t>* body);
    // One message: its short header, then its body.
    Outcome Send(const std::vector<uint8_t>& body);
    // Writes length bytes; a write that has not completed within
    // kStallLimitMs, or when the end stops, is cancelled, and has ended,
    // before this returns.
    Outcome Write(const void* bytes, DWORD length);
    // Writes no more to the client and lets go of what waits for it; tells
    // why the first time.
    void Drop(const std::string& why);

    std::string name_;
    HANDLE pipe_;  // closed by the writer, under mutex_, when it drops the client
    OVERLAPPED record_;
    HANDLE stop_;    // manual reset: set once, when the end goes
    HANDLE queued_;  // auto reset: set when a message has been queued
    std::unique_ptr<IXpMutex> mutex_;  // waiting_, and pipe_ once the writer runs
    std::deque<std::vector<uint8_t>> waiting_;
    std::unique_ptr<IXpThread> writer_;
    std::atomic<bool> dropped_;
};

#endif
