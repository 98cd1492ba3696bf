#ifndef QX_SVC_QXESVCCLIENT_H
#define QX_SVC_QXESVCCLIENT_H

#include "svc/PipeMessenger.h"
#include "xp/IXpEvent.h"
#include "xp/IXpMutex.h"
#include "xp/IXpPipeConnection.h"
#include "xp/IXpPipeListener.h"
#include "xp/IXpThread.h"
#include "xp/QxStatus.h"
#include "xp/XpGlobalEvent.h"
#include "xp/XpMonitor.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The client of the local device service, reached through the pipe
// "QxeRecvPipe" (the messenger's connection). Every request is one message
// and waits for one reply message; a reply is taken only at its command's
// exact size. Connect checks that the service is version 2.2.3 or later.
//
// Requests may come from several threads at once once connected: they take
// turns at the request pipe, and the request mutex is held from the flush
// before a request to the end of its reply, including the reopening of the
// pipe after a failed exchange. A request waits without limit for its reply,
// as a slow service may take its time; PipeMessenger::Abort from another
// thread ends the wait, and every request then fails until Disconnect and
// Connect.
//
// Disconnect ends a request under way on another thread (QXAPI_E_ABORTED)
// and refuses with QXAPI_E_ABORTED every request that begins or waits while
// it runs, so a service that accepted the pipe and never answers holds none
// of them up; it may come from any thread, also while other calls are under
// way. The destructor may not: it runs once no other call on the client is
// under way, which the caller sees to by ending them with Disconnect and
// waiting for them to return. A stop of the events (StopEvents,
// CloseEventPipe, EnableEvents(0)) ends a registration under way, and
// leaves the requests of other threads alone; its own unregistration waits
// a bounded time for the pipe and for the reply, and no stop cuts another's
// unregistration. Connect may run beside Disconnect, not beside another
// Connect.
//
// A request is written whole before its reply is waited for, and the
// request pipe's writes cannot be ended from another thread: a request
// larger than the pipe's buffer (only a caller's own Transact can send one)
// to a service that does not read holds its thread, and a Disconnect or a
// stop waits for that service to read it. Every command of the client fits
// the buffer.
//
// Every command returns QXAPI_E_NOT_INIT while not connected, and
// QXAPI_E_FAILED when the exchange fails (the pipe is then reopened) or the
// reply has another size than its command's (the pipe is kept); outputs are
// then left as they were. Otherwise the result is the status in the reply,
// with the outputs written from it even when that status is an error, unless
// a command says otherwise. A null output pointer gives QXAPI_E_INVALID_ARG
// before anything is sent.
//
// The service reports device arrivals and removals on a pipe that the client
// serves itself, "QxapiQxeSvc_EvPipe_" and the process number: EnableEvents
// creates it, a thread of the client's accepts the service on it, and the
// service learns its name and the event mask through command 3. WaitEvent
// reads the events, one thread at a time; StopEvents (or EnableEvents(0),
// Disconnect) from another thread ends a WaitEvent under way and waits for
// it to leave before the pipe goes. EnableEvents, StopEvents and
// CloseEventPipe may come from different threads: they take turns.
class QxeSvcClient : public PipeMessenger {
public:
    QxeSvcClient();
    // Takes the event pipe down, closes the request pipe and deletes the
    // request mutex. No other call on the client may be under way.
    ~QxeSvcClient() override;

    // Command 4: two outputs for *param, an identifier and an index.
    virtual QxStatus Command4(const int* param, uint64_t id, int index, int* out1, int* out2);
    // Command 5: no outputs.
    virtual QxStatus Command5(uint64_t id, int index, int value);
    // Command 6: mode 1, 2 or 3, else QXAPI_E_NOT_SUPPORTED without sending.
    virtual QxStatus Command6(uint64_t id, int index, int mode, int value);
    // QXAPI_OK for a service of version 2.2.3 or later (major, minor, patch
    // in that order of significance; the build is not looked at), else
    // QXAPI_E_SERVICE_VERSION. Sends nothing.
    virtual QxStatus CheckVersion(int major, int minor, int patch, int build);
    virtual bool IsConnected();
    // Command 2: the service's two texts, each into a buffer of 100 bytes
    // (multibyte in the current locale; empty when it does not convert or
    // fit).
    virtual QxStatus Command2(char* text1, char* text2);
    // Sets the stop flag and takes the event pipe down (CloseEventPipe),
    // which ends a WaitEvent under way (see WaitEvent for its status).
    // Nothing is sent when events were never enabled.
    virtual void StopEvents();
    // Waits without limit for the service's next event message: on QXAPI_OK
    // *type is its event type as sent, and the record's device kind is
    // QXAPI_DEVKIND_SERVICE and its identity the event's (nothing else of it
    // is written). Bodies that are no event are skipped, those announced
    // above 1024 bytes too, read and dropped to their last byte within the
    // body's 500 ms. A body that cannot be read whole within that time takes
    // the event connection down (its rest must never pass for a header): the
    // failed read's status now, and every later WaitEvent fails until the
    // pipe is closed and events are enabled again.
    // QXAPI_E_NOT_INIT without an event connection: events never enabled,
    // the service not connected yet (after a wait of up to 10 ms for the
    // accept thread, whose QXAPI_E_TIMEOUT is returned), or the pipe taken
    // down by a stop of the events or a Disconnect; QXAPI_E_ABORTED while
    // such a stop runs;
    // QXAPI_E_FAILED for a body under 16 bytes and when the pipe is taken
    // down meanwhile; else the status of a failed read.
    virtual QxStatus WaitEvent(int* type, XpGlobalEvent* event);
    // Opens the event pipe and registers it with the mask of event types
    // (QXAPI_EVENT_ARRIVAL | QXAPI_EVENT_REMOVAL), changes the mask of an
    // open one, or with mask 0 takes it down. QXAPI_E_NOT_INIT while not
    // connected; QXAPI_E_FAILED when the accept thread cannot be started,
    // QXAPI_E_TIMEOUT when its pipe is not there to be connected to within
    // 5 s (the service is then not told; calling again tells it);
    // QXAPI_E_ABORTED when a stop of the events or a Disconnect ended it
    // (also one that took the pipe down while this waited); else the outcome
    // of the registration (QXAPI_E_FAILED when its exchange failed, else the
    // service's status). On QXAPI_OK the service
    // is connected to the pipe; a service that answers without connecting
    // gets QXAPI_E_FAILED once 5 s have passed without its connection (the
    // pipe stays listening, and calling again registers again).
    virtual QxStatus EnableEvents(int mask);

    // Opens the request pipe and checks the service's version. QXAPI_OK at
    // once when connected; QXAPI_E_NO_SERVICE when the pipe cannot be
    // prepared or opened; the status of a failed version request
    // (QXAPI_E_ABORTED when a Disconnect ended it); else CheckVersion's
    // answer, connected exactly when that is QXAPI_OK. A Connect that fails
    // closes the pipe again, so that the next one starts afresh.
    virtual QxStatus Connect();
    // Takes the event pipe down and closes the request pipe; always
    // QXAPI_OK. A request under way or waiting on another thread is ended
    // first (QXAPI_E_ABORTED). Ends within about two seconds even when the
    // service never answers, unless a request larger than the pipe's buffer
    // is being written to a service that does not read it (see above).
    virtual QxStatus Disconnect();
    // Command 7. *textLength gives the capacity of text in bytes and is set
    // to 0 at once. After a reply of the right size *out is written; an
    // error status is returned with nothing else written; otherwise the
    // text's length n (without terminator) goes to *textLength and, when
    // n < capacity, the text and its terminator to text, else the result
    // is QXAPI_E_BUF_TOO_SMALL and text is untouched. name: at most 49
    // characters, else QXAPI_E_BUF_TOO_SMALL without sending.
    virtual QxStatus Command7(int first, int second, int third, const char* name, int index,
                              char* text, int* textLength, int* out);
    // Command 1: an identifier and two outputs for a name (at most 49
    // characters, else QXAPI_E_BUF_TOO_SMALL without sending) and four
    // integers.
    virtual QxStatus Command1(const char* name, int first, int second, int third, int index,
                              uint64_t* id, int* out1, int* out2);
    // Command 0, the service's version. Needs the request mutex (Connect
    // makes it), not the connection: QXAPI_E_NOT_INIT without it.
    virtual QxStatus GetVersion(int* major, int* minor, int* patch, int* build);
    // Command 8: no outputs.
    virtual QxStatus Command8(uint64_t id);
    // Command 9: up to 256 data bytes. *dataLength gives the capacity of
    // data, 0 meaning 256. The reply's data length n is refused with
    // QXAPI_E_FAILED outside 0 to 256. Otherwise the n bytes are copied
    // unless the capacity is smaller (QXAPI_E_BUF_TOO_SMALL), and n is
    // written back either way. name: at most 7 characters.
    virtual QxStatus Command9(uint64_t id, int value, const char* name, void* data,
                              int* dataLength);
    // Command 10: sends length (0 to 256) data bytes; name: at most 7
    // characters. Either out of bounds: QXAPI_E_BUF_TOO_SMALL without sending.
    virtual QxStatus Command10(uint64_t id, int value, bool flag, const char* name,
                               const void* data, int length);

    // One exchange: request out, reply in, under the request mutex. On true
    // *reply is the reply's block (the caller frees it with free) and
    // *replyLength its size; on false they are null and 0, and the request
    // pipe has been closed and opened again (after a stop ended the exchange:
    // closed now, opened again by the next request). Refused while a stop
    // path runs. A request larger than the pipe's buffer is written whole
    // before anything can end the exchange: see above.
    bool Transact(const void* request, int length, void** reply, int* replyLength);

    // Command 3: tells the service the event pipe's name and the mask (0:
    // send no more). QXAPI_E_FAILED when the exchange fails or the reply is
    // not 8 bytes, else the service's status. Does not test the connected
    // flag.
    QxStatus RegisterEventPipe(const char* pipeName, int mask);
    // Takes the event pipe down: ends a registration under way and the
    // accept thread, unregisters the pipe when the service is connected to
    // it or may hold its registration (one was sent, even if cut or not
    // answered), waiting up to a second for the request pipe and up to a
    // second for the reply (without the pipe in time it sends nothing), ends a
    // WaitEvent under way and closes the connection once it has left, and
    // deletes the listener. The mask becomes 0; the pipe's name stays.
    void CloseEventPipe();
    // The accept thread: waits for the service to connect to the event pipe
    // and keeps the connection. client is the QxeSvcClient.
    static int EventAcceptThread(void* client);

private:
    class Reply;
    // What holds the request pipe: one thing at a time takes its turn.
    enum class PipeUse {
        kNone,
        kRequest,         // a command, the version request included
        kRegistration,    // command 3 from EnableEvents (or a caller)
        kUnregistration,  // a stop of the events telling the service
        kOpen,            // Connect opening the pipe
        kClose,           // closing the pipe, or Connect settling its outcome
    };

    // Connect's first step: prepares the connection, makes the request mutex
    // when missing and opens the pipe. *generation numbers this opening.
    // QXAPI_E_NO_SERVICE, the status of a mutex or event that could not be
    // created, or QXAPI_E_ABORTED while a Disconnect runs.
    QxStatus OpenForConnect(uint64_t* generation);
    QxStatus MakeRequestMutex();
    // Connect's last step: connected when outcome is QXAPI_OK and the pipe
    // of this generation is still open; otherwise the pipe is closed again.
    // The outcome, or QXAPI_E_ABORTED when a Disconnect closed the pipe.
    QxStatus FinishConnect(uint64_t generation, QxStatus outcome);
    // Sends a command's request (made by NewRequest) and takes a reply of
    // the command's size: QXAPI_E_ABORTED when a stop ended or refused it,
    // QXAPI_E_FAILED when it failed otherwise or the reply's size is not
    // that.
    QxStatus RunCommand(const std::vector<uint8_t>& request, Reply* reply);
    // One exchange in a turn of use, taken within turnWaitMs (-1: no limit),
    // the reply waited for up to timeoutMs (-1: no limit). QXAPI_OK,
    // QXAPI_E_ABORTED when refused or cut, QXAPI_E_TIMEOUT when the turn did
    // not come, else QXAPI_E_FAILED. On QXAPI_OK *reply is the reply's block
    // (the caller frees it) and *replyLength its size.
    QxStatus ExchangeInTurn(PipeUse use, const void* request, int length, void** reply,
                            int* replyLength, int timeoutMs, int turnWaitMs = -1);
    // The exchange itself, by the turn's holder. After a failed exchange the
    // pipe is closed and opened again: at once, or, after an exchange that
    // was cut or timed out (whose reply may still come), by the next one.
    QxStatus SendAndReceive(const void* request, int length, void** reply, int* replyLength,
                            int timeoutMs);
    // Waits up to waitMs (-1: no limit) for the request pipe to be free and
    // takes it for use, with the request mutex: QXAPI_OK, QXAPI_E_TIMEOUT,
    // or QXAPI_E_ABORTED when use is refused now (TurnRefused).
    QxStatus TakeTurn(PipeUse use, int waitMs);
    // Whether use is refused now: requests and registrations while a
    // Disconnect runs or the pipe is closed, registrations also while a stop
    // of the events runs, an unregistration while the pipe is closed, an
    // opening while a Disconnect runs. Closing never is. Under the monitor's lock.
    bool TurnRefused(PipeUse use) const;
    // Lets the pipe go; whether the exchange was cut. A cut's abort is
    // cleared here: it was meant for that exchange alone.
    bool GiveTurn();
    bool WasCut();
    // Aborts the exchange under way if it is a registration, or with
    // requestsToo also a request. Never an unregistration, which ends within
    // its bounds, nor an opening or closing. Under the monitor's lock.
    void CutExchange(bool requestsToo);
    // A stop begins, counted in stops until the matching EndStop: a
    // Disconnect (or the destructor) in closings_, with requestsToo, cuts the
    // registration or request under way and refuses those that begin; a stop
    // of the events in eventStops_ cuts a registration under way, refuses
    // those that begin, and ends EnableEvents' waits.
    void BeginStop(int& stops, bool requestsToo);
    void EndStop(int& stops);
    // Whether a Disconnect (or the destructor) runs.
    bool Closing();
    // Whether a stop of the events or a Disconnect runs.
    bool EventsStopping();
    // Tells the service that the event pipe goes (mask 0), within the
    // bounds above; the outcome is not looked at.
    void UnregisterEventPipe();
    // CloseEventPipe, or with listeningOnly the form of EnableEvents(0):
    // only a pipe that has its listener is taken down, its stop flag set
    // first. The mask becomes 0 either way.
    void StopEventPipe(bool listeningOnly);
    // The taking down itself, under the control mutex.
    void TakeDownEventPipe();
    // Closes the request pipe and counts the client as not connected.
    void CloseRequestPipe();
    // Closes the request pipe, by the turn's holder.
    void ClosePipeInTurn();
    // Opens the request pipe by its name; false when that fails or its
    // server runs as another user than this one or the system.
    bool OpenRequestPipe();
    // Makes the event pipe's listener and what goes with it; the status of
    // what could not be made.
    QxStatus MakeEventListener();
    // Starts an accept thread, where none runs; the status of its start.
    QxStatus StartAcceptThread();
    // Waits up to 5 s for the accept thread's pipe instance to be there for
    // the service to connect to: QXAPI_OK, QXAPI_E_TIMEOUT, or
    // QXAPI_E_ABORTED when a stop of the events or a Disconnect runs.
    QxStatus AwaitEventPipe();
    // Waits up to 5 s for the accept thread to take the service's
    // connection: QXAPI_OK, QXAPI_E_FAILED when none came, or
    // QXAPI_E_ABORTED when a stop of the events or a Disconnect runs.
    QxStatus AwaitEventConnection();
    // The accept thread's work; the status of its last call.
    QxStatus AcceptEventConnection();
    // WaitEvent with the event lock held.
    QxStatus WaitEventLocked(int* type, XpGlobalEvent* event);

    std::atomic<bool> connected_;
    // Made by the first Connect, kept until the client goes: a request may
    // be waiting for it while a Disconnect runs. Taken by the turn's holder.
    IXpMutex* requestMutex_;
    // From Connect's opening of the request pipe to its closing.
    std::atomic<bool> pipeOpen_;
    // The turn's holder's, like the pipe itself: how often Connect opened
    // it, the pipe to be opened again before the next exchange (after one
    // that was cut or timed out), and the mutex that the turn holds.
    uint64_t pipeGeneration_;
    bool reopenRequestPipe_;
    IXpMutex* heldMutex_;
    // The turns and what refuses them, under the monitor's lock; it is
    // notified of every change.
    XpMonitor turns_;
    PipeUse pipeUse_;
    bool cut_;          // the exchange that holds the turn was aborted
    int closings_;      // Disconnects (and the destructor) under way
    int eventStops_;    // stops of the events under way
    std::atomic<bool> stopEvents_;  // WaitEvent returns QXAPI_E_ABORTED while set
    int eventMask_;
    // Under the control mutex: a registration went out since the pipe was
    // last taken down, so the service may hold it.
    bool registrationSent_;
    char eventPipeName_[64];
    // Written by the accept thread, read by WaitEvent's thread.
    std::atomic<IXpPipeConnection*> eventConnection_;
    IXpPipeListener* eventListener_;
    IXpThread* acceptThread_;
    // Set by the accept thread as it begins, and once it has the connection.
    IXpEvent* acceptEvent_;
    // Held by EnableEvents and CloseEventPipe, which change the event pipe's
    // objects. Made by the first EnableEvents, kept until the client goes.
    std::atomic<IXpMutex*> eventControl_;
    // Held by WaitEvent while it uses the event connection or the accept
    // event, so that CloseEventPipe deletes neither under it. Made with the
    // first listener, kept until the client goes.
    std::atomic<IXpMutex*> eventLock_;
    // Set by CloseEventPipe to end the accept thread's pause between failed
    // accepts.
    IXpEvent* acceptPause_;
    std::atomic<bool> acceptRunning_;  // from the accept thread's start to its end
    // How often the event pipe has been taken down, counted under the control
    // mutex: an EnableEvents that waited for that mutex sees whether a stop
    // took the pipe down meanwhile.
    std::atomic<unsigned> eventPipeTakedowns_;
};

#endif
