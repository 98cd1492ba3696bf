#ifndef QX_SVC_SCRIPTEDSERVICE_TEST_H
#define QX_SVC_SCRIPTEDSERVICE_TEST_H

// A device service for the client's tests, in the test's own process: it
// serves "QxeRecvPipe", records every request and answers each as the test
// says, well or badly. Its end of a client's event pipe sends what the test
// gives it.
#include "xp/IXpPipeConnection.h"
#include "xp/IXpPipeListener.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Each command's request and reply sizes, written out here as the service's
// peers know them rather than taken from the protocol header, so that a slip
// in the header's table shows in the tests instead of passing into both ends
// of every exchange.
struct CommandSizes {
    uint32_t command;
    int requestBytes;
    int replyBytes;
};
constexpr CommandSizes kCommandSizes[] = {
    {0, 4, 24},    {1, 72, 24}, {2, 4, 408}, {3, 136, 8}, {4, 24, 16},   {5, 24, 8},
    {6, 32, 8},    {7, 72, 108}, {8, 16, 8}, {9, 32, 268}, {10, 296, 8},
};
// The sizes of command's messages; a command of no row: 0.
int RequestBytes(uint32_t command);
int ReplyBytes(uint32_t command);

// Whether request is of command; whether it is a command 3 with mask 0,
// which unregisters an event pipe.
bool IsCommand(const Bytes& request, uint32_t command);
bool IsUnregistration(const Bytes& request);

// The name of this process's event pipe, and whether some instance of it is
// there for a service to connect to (only a client's accept thread offers
// one).
std::string EventPipeName();
bool EventPipeOffered();

// An event message as a service sends it on an event pipe: the body's
// length, then a body of bodyBytes whose first word is firstWord, with the
// identity at 8 and the type at 16 when the body holds them.
Bytes EventMessage(int32_t type, uint64_t id, uint32_t firstWord = 0, size_t bodyBytes = 24);

class ScriptedService {
public:
    struct Answer {
        enum Kind { kReply, kRaw, kSilent, kHangUp };
        Kind kind = kReply;
        Bytes bytes;  // a reply's body (framed here), or raw bytes as they are
        // When valid, the answer goes once it is ready (a slow service); the
        // service serves its other clients meanwhile.
        std::shared_future<void> after;
    };
    using Script = std::function<Answer(const Bytes& request)>;

    static Answer Reply(Bytes body) { return {Answer::kReply, std::move(body), {}}; }
    static Answer Raw(Bytes bytes) { return {Answer::kRaw, std::move(bytes), {}}; }
    static Answer Silent() { return {Answer::kSilent, {}, {}}; }
    static Answer HangUp() { return {Answer::kHangUp, {}, {}}; }
    static Answer ReplyAfter(Bytes body, std::shared_future<void> after)
    {
        return {Answer::kReply, std::move(body), std::move(after)};
    }

    // The reply a well-behaved service gives: its command's size, the status
    // at offset 4, the rest zero; version 2.2.3.0 for command 0.
    static Bytes DefaultReply(const Bytes& request, uint32_t status = 0);

    // What the service does with a registration of an event pipe (command
    // 3), as the device service does: with a mask it connects to the pipe
    // named, before it replies, unless it is connected already; with mask 0
    // it hangs up. It tries once, at once: the client has its pipe ready
    // before it registers it. The reply's status says whether the pipe
    // could be opened.
    // The default script answers command 3 so.
    Answer RegisterEventPipe(const Bytes& request);
    // Writes bytes to the event pipe as one message; false when it is not
    // open or the write fails.
    bool SendOnEventPipe(const Bytes& bytes);
    // Hangs up on the event pipe, as the service does when its client has
    // gone, so that the next registration connects afresh.
    void CloseEventPipe();
    // Whether the service's end of an event pipe is open, and how often it
    // has opened one.
    bool EventPipeOpen();
    int EventPipeOpens();

    // Starts serving; every request gets DefaultReply until SetScript.
    ScriptedService();
    // Stops serving and hangs up on every client.
    ~ScriptedService();
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    void SetScript(Script script);
    std::vector<Bytes> Requests();
    int Connections();
    // Waits (at most 20 s) until count requests have come; false if they
    // did not.
    bool AwaitRequests(size_t count);
    // Waits (at most 20 s) until the pipe has an instance free for a new
    // client. The service listens again right after each client it takes, so
    // this matters only to a client that comes back at once.
    bool AwaitListening();

private:
    // Accepts clients and gives each a thread of its own, going back to
    // listen at once, so that a client finds the pipe again right after its
    // connection ends; a failed accept is no reason to stop listening.
    void Accept();
    void Converse(IXpPipeConnection* client);

    std::mutex mutex_;
    std::condition_variable changed_;
    Script script_;
    std::vector<Bytes> requests_;
    int connections_ = 0;
    bool stopping_ = false;
    std::vector<std::unique_ptr<IXpPipeConnection>> clients_;
    std::unique_ptr<IXpPipeListener> listener_;
    std::thread accepting_;
    std::vector<std::thread> conversations_;

    std::mutex eventMutex_;  // the event pipe's end; scripts run under mutex_
    std::unique_ptr<IXpPipeConnection> eventEnd_;
    int eventOpens_ = 0;
};

#endif
