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

#include <atomic>
#include <cstdint>
#include <vector>

// The client of the local device service, reached through the pipe
// "QxeRecvPipe" (the messenger's connection). Every request is one message
// and waits for one reply message; a reply is taken only at its command's
// exact size. Connect checks that the service is version 2.2.3 or later.
//
// Requests may come from several threads at once once connected: the request
// mutex is held from the flush before a request to the end of its reply,
// including the reopening of the pipe after a failed exchange. A request
// waits without limit for its reply, as a slow service may take its time;
// PipeMessenger::Abort from another thread ends the wait, and every request
// then fails until Disconnect and Connect (or a stop, below). Connect must
// not run while other calls on the same client are under way, nor may calls
// begin while Disconnect or the destructor runs.
//
// The stop paths (Disconnect, StopEvents, CloseEventPipe, EnableEvents(0),
// the destructor) end a request under way on another thread, which then
// gives QXAPI_E_ABORTED, and refuse with QXAPI_E_ABORTED every request that
// begins while they run: a service that accepted the pipe and never answers
// holds none of them up. The unregistration that a stop sends itself waits
// a bounded time for its reply.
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
// Disconnect, the destructor) from another thread ends a WaitEvent under way
// and waits for it to leave before the pipe goes. EnableEvents, StopEvents
// and CloseEventPipe may come from different threads: they take turns.
class QxeSvcClient : public PipeMessenger {
public:
    QxeSvcClient();
    // Takes the event pipe down, closes the request pipe and deletes the
    // request mutex.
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
    // Sets the stop flag, which makes WaitEvent return QXAPI_E_ABORTED, and
    // takes the event pipe down (CloseEventPipe). Nothing is sent when events
    // were never enabled.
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
    // QXAPI_E_NOT_INIT when events were never enabled or the service has not
    // connected (after a wait of up to 10 ms for the accept thread, whose
    // QXAPI_E_TIMEOUT is returned); QXAPI_E_ABORTED once stopped;
    // QXAPI_E_FAILED for a body under 16 bytes and when the pipe is taken
    // down meanwhile; else the status of a failed read.
    virtual QxStatus WaitEvent(int* type, XpGlobalEvent* event);
    // Opens the event pipe and registers it with the mask of event types
    // (QXAPI_EVENT_ARRIVAL | QXAPI_EVENT_REMOVAL), changes the mask of an
    // open one, or with mask 0 takes it down. QXAPI_E_NOT_INIT while not
    // connected; QXAPI_E_FAILED when the accept thread cannot be started,
    // QXAPI_E_TIMEOUT when it has not begun, or its pipe is not there to be
    // connected to, within 5 s (the service is then not told; calling again
    // tells it); QXAPI_E_ABORTED when a stop path ended it; else the outcome
    // of the registration (QXAPI_E_FAILED when its exchange failed, else the
    // service's status). On QXAPI_OK the service is connected to the pipe; a
    // service that answers without connecting gets QXAPI_E_FAILED once 5 s
    // have passed without its connection (the pipe stays listening, and
    // calling again registers again).
    virtual QxStatus EnableEvents(int mask);

    // Opens the request pipe and checks the service's version. QXAPI_OK at
    // once when connected; QXAPI_E_NO_SERVICE when the pipe cannot be
    // prepared or opened (also when an earlier Connect failed after opening
    // it, until Disconnect); the status of a failed version request; else
    // CheckVersion's answer, connected exactly when that is QXAPI_OK.
    virtual QxStatus Connect();
    // Takes the event pipe down, closes the request pipe and drops the
    // request mutex; always QXAPI_OK. A request under way on another thread
    // is ended first (QXAPI_E_ABORTED).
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
    // path runs.
    bool Transact(const void* request, int length, void** reply, int* replyLength);

    // Command 3: tells the service the event pipe's name and the mask (0:
    // send no more). QXAPI_E_FAILED when the exchange fails or the reply is
    // not 8 bytes, else the service's status. Does not test the connected
    // flag.
    QxStatus RegisterEventPipe(const char* pipeName, int mask);
    // Takes the event pipe down: ends a request under way (such as a
    // registration) and the accept thread, unregisters the pipe when the
    // service is connected to it (waiting up to a second for the reply), ends
    // a WaitEvent under way and closes the connection once it has left, and
    // deletes the listener. The mask becomes 0; the pipe's name stays.
    void CloseEventPipe();
    // The accept thread: waits for the service to connect to the event pipe
    // and keeps the connection. client is the QxeSvcClient.
    static int EventAcceptThread(void* client);

private:
    class Reply;

    // Sends request (made by NewRequest, so of its command's size) and takes
    // a reply of the size of the command in its first word: QXAPI_E_ABORTED
    // when a stop ended or refused it, QXAPI_E_FAILED when it failed
    // otherwise or the reply's size is not that.
    QxStatus Exchange(const std::vector<uint8_t>& request, Reply* reply);
    // Transact's work: QXAPI_OK, QXAPI_E_ABORTED or QXAPI_E_FAILED.
    QxStatus Transfer(const void* request, int length, void** reply, int* replyLength);
    // One exchange by a caller that holds the request mutex; the reply is
    // waited for up to timeoutMs (-1: no limit). After an exchange that a
    // stop ended or that timed out, a late reply may still come: the pipe is
    // closed at once, and the next exchange opens it again.
    QxStatus TransferHeld(const void* request, int length, void** reply, int* replyLength,
                          int timeoutMs);
    // A stop path begins: the request under way is ended, and those that
    // begin are refused, until the matching EndHalt.
    void BeginHalt();
    // Waits for the ended request to leave and lets requests through again.
    // With unregister, first tells the service (mask 0, bounded wait) that
    // the event pipe goes, under the same hold of the request mutex so that
    // no request slips in before it.
    void EndHalt(bool unregister);
    // Whether a stop path runs: the waits of EnableEvents end then.
    bool Halted() const;
    // Opens the request pipe by its name; false when that fails or its
    // server runs as another user than this one or the system.
    bool OpenRequestPipe();
    // Closes the request pipe and deletes the request mutex.
    void CloseRequestPipe();
    // Makes the event pipe's listener and what goes with it; the status of
    // what could not be made.
    QxStatus MakeEventListener();
    // Starts an accept thread, where none runs; the status of its start.
    QxStatus StartAcceptThread();
    // Waits up to 5 s for the accept thread's pipe instance to be there for
    // the service to connect to: QXAPI_OK, QXAPI_E_TIMEOUT, or
    // QXAPI_E_ABORTED when a stop path runs.
    QxStatus AwaitEventPipe();
    // Waits up to 5 s for the accept thread to take the service's
    // connection: QXAPI_OK, QXAPI_E_FAILED when none came, or
    // QXAPI_E_ABORTED when a stop path runs.
    QxStatus AwaitEventConnection();
    // The accept thread's work; the status of its last call.
    QxStatus AcceptEventConnection();
    // WaitEvent with the event lock held.
    QxStatus WaitEventLocked(int* type, XpGlobalEvent* event);

    std::atomic<bool> connected_;
    IXpMutex* requestMutex_;
    // Under the request mutex: the pipe was closed after an exchange that a
    // stop ended or that timed out, and is opened before the next one.
    bool reopenRequestPipe_;
    std::atomic<int> halts_;  // stop paths under way
    std::atomic<bool> stopEvents_;  // WaitEvent returns QXAPI_E_ABORTED while set
    int eventMask_;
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
};

#endif
