// The client's event pipe and its stops at the moments that only the
// stand-in lets a test pick: a WaitEvent that waits in its read, the pause
// of an accept that keeps failing, calls that wait behind another's (the
// stand-in tells when a thread begins to wait, and fails a call when asked).
#include "svc/QxeSvcClient.h"

#include "svc/QxeSvcProtocol.h"
#include "svc/ScriptedService_test.h"
#include "xp/XpMonitor.h"

#include "testing/PipeTestDirectory.h"
#include "testing/Watchdog.h"

#include <w32sim/faults.h>
#include <w32sim/w32sim.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

using namespace qxe;

namespace {

constexpr uint64_t kId = 0x0102030405060708ull;

// A message whose header announces bodyBytes, with the count bytes given
// behind it, however many that announces.
Bytes Announcing(size_t bodyBytes, const Bytes& bytes, size_t count)
{
    Bytes message(2 + count);
    message[0] = uint8_t(bodyBytes);
    message[1] = uint8_t(bodyBytes >> 8);
    std::copy(bytes.begin(), bytes.begin() + long(count), message.begin() + 2);
    return message;
}

// Any length of wait, to WaitWatch::Watch.
constexpr DWORD kAnyWait = 0;

// Tells when a chosen thread (or any, with a default id) begins a wait of a
// chosen length (or of any, kAnyWait).
class WaitWatch {
public:
    WaitWatch()
    {
        w32sim::SetWaitHook([this](DWORD ms) {
            std::lock_guard<std::mutex> lock(mutex_);
            const bool anyThread = thread_ == std::thread::id();
            const bool anyLength = ms_ == kAnyWait;
            if ((anyThread || std::this_thread::get_id() == thread_) && (anyLength || ms == ms_))
                ++seen_;
            changed_.notify_all();
        });
    }
    ~WaitWatch() { w32sim::SetWaitHook({}); }

    void Watch(std::thread::id thread, DWORD ms)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread_ = thread;
        ms_ = ms;
        seen_ = 0;
    }
    // Whether such a wait began (within 20 s).
    bool Await()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs),
                                 [this] { return seen_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id thread_;
    DWORD ms_ = 0;
    int seen_ = 0;
};

class QxeSvcClientEvents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(client_.Connect(), QXAPI_OK); }
    void TearDown() override { w32sim::ClearFailures(); }

    // WaitEvent on a thread of its own, once it waits in its read: without
    // limit, or for as long as waitMs says.
    void WaitOnThread(QxStatus* status, int* type, XpGlobalEvent* event, DWORD waitMs = INFINITE)
    {
        std::promise<void> started;
        reader_ = std::make_unique<qxtest::TestThread>(
            "WaitEvent",
            [&, status, type, event, waitMs] {
                watch_.Watch(std::this_thread::get_id(), waitMs);
                started.set_value();
                *status = client_.WaitEvent(type, event);
            },
            [this] { client_.StopEvents(); });
        started.get_future().wait();
        ASSERT_TRUE(watch_.Await());
    }

    // First, so that it goes last: the threads of the service and the client
    // call its hook until they have ended.
    WaitWatch watch_;
    PipeTestDirectory directory_;
    ScriptedService service_;
    QxeSvcClient client_;
    std::unique_ptr<qxtest::TestThread> reader_;
};

// The connection is deleted only once the read on it has ended.
TEST_F(QxeSvcClientEvents, StopEventsEndsTheReadBeforeThePipeGoes)
{
    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    QxStatus status = QXAPI_OK;
    int type = 0;
    XpGlobalEvent event{};
    WaitOnThread(&status, &type, &event);
    {
        qxtest::Watchdog watchdog("StopEvents");
        client_.StopEvents();
    }
    reader_->Join();
    EXPECT_EQ(status, QXAPI_E_FAILED);
    EXPECT_FALSE(service_.EventPipeOpen());
}

// A header announcing more than 1024 bytes: exactly that many bytes are
// dropped, even those that would read as events, and the message right
// behind them is delivered.
TEST_F(QxeSvcClientEvents, AnOversizedBodyIsDroppedToItsLastByte)
{
    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    constexpr size_t kBody = 1100;
    Bytes hidden;
    while (hidden.size() < kBody) {
        const Bytes event = EventMessage(QXAPI_EVENT_ARRIVAL, 999);
        hidden.insert(hidden.end(), event.begin(), event.end());
    }
    Bytes message = Announcing(kBody, hidden, kBody);
    const Bytes behind = EventMessage(QXAPI_EVENT_REMOVAL, kId);
    message.insert(message.end(), behind.begin(), behind.end());
    ASSERT_TRUE(service_.SendOnEventPipe(message));
    QxStatus status = QXAPI_E_FAILED;
    int type = 0;
    XpGlobalEvent event{};
    qxtest::TestThread(
        "WaitEvent", [&] { status = client_.WaitEvent(&type, &event); },
        [this] { client_.StopEvents(); });
    EXPECT_EQ(status, QXAPI_OK);
    EXPECT_EQ(type, QXAPI_EVENT_REMOVAL);
    EXPECT_EQ(event.deviceIdentity, kId);
}

// The rest of an oversized body comes in a later write, once the client
// waits for it: it is dropped as body (or, should it come too late, the
// connection goes), never read as messages of its own.
TEST_F(QxeSvcClientEvents, TheLaterRestOfAnOversizedBodyIsNeverReadAsEvents)
{
    constexpr uint64_t kCrafted = 0xdeadbeef;
    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    constexpr size_t kBody = 2000, kFirstPart = 4 * 26;  // the rest begins as an event
    Bytes body;
    while (body.size() < kBody) {
        const Bytes crafted = EventMessage(QXAPI_EVENT_ARRIVAL, kCrafted);
        body.insert(body.end(), crafted.begin(), crafted.end());
    }
    body.resize(kBody);
    ASSERT_TRUE(service_.SendOnEventPipe(Announcing(kBody, body, kFirstPart)));
    QxStatus status = QXAPI_E_FAILED;
    int type = 0;
    XpGlobalEvent event{};
    WaitOnThread(&status, &type, &event, kAnyWait);  // for what is to come
    ASSERT_TRUE(service_.SendOnEventPipe(Bytes(body.begin() + kFirstPart, body.end())));
    service_.SendOnEventPipe(EventMessage(QXAPI_EVENT_REMOVAL, kId));
    reader_->Join();
    if (status == QXAPI_OK) {
        EXPECT_EQ(type, QXAPI_EVENT_REMOVAL);
        EXPECT_EQ(event.deviceIdentity, kId);
    }
}

// The accept thread signals as it begins, before its pipe exists, and the
// service tries the pipe once, at once: the registration must not reach it
// before the pipe is there. Here the pipe's name is held, with its one
// instance busy, by another server for a while: the accept thread cannot
// make its own instance until that server goes.
TEST_F(QxeSvcClientEvents, TheEventPipeIsThereBeforeItIsRegistered)
{
    const std::string path =
        PipeTestDirectory::PathOf(kEventPipePrefix + std::to_string(GetCurrentProcessId()));
    HANDLE holder = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                                     4096, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    HANDLE holdersClient = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holdersClient, INVALID_HANDLE_VALUE);
    const size_t before = service_.Requests().size();
    QxStatus enabled = QXAPI_E_FAILED;
    {
        qxtest::TestThread enabling("EnableEvents", [&] { enabled = client_.EnableEvents(3); });
        // A registration sent at once comes now; one that waits for the
        // pipe does not.
        for (int ms = 0; ms < 1000 && service_.Requests().size() == before; ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CloseHandle(holdersClient);
        CloseHandle(holder);
    }
    EXPECT_EQ(enabled, QXAPI_OK);
    EXPECT_EQ(service_.Requests().size(), before + 1);
    EXPECT_TRUE(service_.EventPipeOpen());
}

// An accept that fails at once (here the listener could not be made) is
// tried again after a pause, not in a tight loop; StopEvents ends the pause.
// With no pipe to connect to, the service is not told.
TEST_F(QxeSvcClientEvents, FailedAcceptsAreTriedAgainAfterAPause)
{
    // The service cannot reach a pipe that is not there.
    service_.SetScript([](const Bytes& request) {
        return ScriptedService::Reply(ScriptedService::DefaultReply(request, QXAPI_E_NOT_FOUND));
    });
    // The first event made is the listener's.
    w32sim::FailCall(w32sim::Call::kCreateEvent, ERROR_NOT_ENOUGH_MEMORY);
    // The accept thread's pause is the only wait of 100 ms here.
    watch_.Watch(std::thread::id(), 100);
    const size_t before = service_.Requests().size();
    EXPECT_EQ(client_.EnableEvents(3), QXAPI_E_TIMEOUT);
    EXPECT_EQ(service_.Requests().size(), before);
    EXPECT_TRUE(watch_.Await());
    qxtest::Watchdog watchdog("StopEvents");
    client_.StopEvents();
}

// Calls that wait behind others as a Disconnect comes: the client's tests
// that must know another thread waits before they go on.
class QxeSvcClientStops : public ::testing::Test {
protected:
    // Runs call on a thread of its own and returns once that thread waits
    // (a wait of waitMs): a future of the call's status.
    std::future<QxStatus> RunUntilItWaits(std::function<QxStatus()> call, DWORD waitMs)
    {
        std::promise<void> watched;
        std::future<QxStatus> result = std::async(std::launch::async, [&, call] {
            watch_.Watch(std::this_thread::get_id(), waitMs);
            watched.set_value();
            return call();
        });
        watched.get_future().wait();
        EXPECT_TRUE(watch_.Await());
        return result;
    }

    // First, so that it goes last: the service's threads call its hook until
    // they have ended.
    WaitWatch watch_;
    PipeTestDirectory directory_;
    ScriptedService service_;
};

// Whether future is ready within 20 s.
template <typename T>
bool Ends(std::future<T>& future)
{
    return future.wait_for(std::chrono::milliseconds(qxtest::kHangMs)) ==
           std::future_status::ready;
}

// Thread A holds the request pipe for a service that never answers, thread
// B waits for the pipe behind it, and a Disconnect comes: B ends with
// QXAPI_E_ABORTED at once and its request is never sent, whether A's
// exchange is one that the Disconnect cuts (a request) or one that nothing
// cuts (a stop's unregistration, which ends within its own bounds). The
// client is deleted once every call has returned.
TEST_F(QxeSvcClientStops, RequestsWaitingBehindASilentOneEndWithADisconnect)
{
    struct Holder {
        const char* name;
        bool eventsOn;
        std::function<void(QxeSvcClient&)> hold;
    };
    const Holder holders[] = {
        {"a request", false,
         [](QxeSvcClient& c) { EXPECT_EQ(c.Command5(kId, 0, 1), QXAPI_E_ABORTED); }},
        {"an unregistration", true, [](QxeSvcClient& c) { c.StopEvents(); }},
    };
    service_.SetScript([this](const Bytes& r) {
        if (IsCommand(r, 5) || IsUnregistration(r)) return ScriptedService::Silent();
        if (IsCommand(r, kRegisterEventPipe)) return service_.RegisterEventPipe(r);
        return ScriptedService::Reply(ScriptedService::DefaultReply(r));
    });
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.name);
        ASSERT_TRUE(service_.AwaitListening());
        auto client = std::make_unique<QxeSvcClient>();
        QxeSvcClient* const raw = client.get();
        ASSERT_EQ(client->Connect(), QXAPI_OK);
        if (holder.eventsOn) {
            ASSERT_EQ(client->EnableEvents(3), QXAPI_OK);
        }
        const size_t before = service_.Requests().size();
        std::future<void> holding =
            std::async(std::launch::async, [raw, &holder] { holder.hold(*raw); });
        ASSERT_TRUE(service_.AwaitRequests(before + 1));
        // A request waits for its turn at the pipe in pieces of the
        // monitor's recheck.
        std::future<QxStatus> waiting =
            RunUntilItWaits([raw] { return raw->Command8(kId); }, XpMonitor::kRecheckMs);
        {
            qxtest::Watchdog watchdog("Disconnect", [raw] { raw->Abort(); });
            client->Disconnect();
        }
        ASSERT_TRUE(Ends(holding));
        ASSERT_TRUE(Ends(waiting));
        EXPECT_EQ(waiting.get(), QXAPI_E_ABORTED);
        for (const Bytes& request : service_.Requests()) EXPECT_FALSE(IsCommand(request, 8));
        service_.CloseEventPipe();
    }
}

// A new mask waits for the pipe, which another thread's request holds for a
// service that never answers, as a stop of the events comes: the
// registration is refused, never sent, and the stop (which gets no turn for
// its own unregistration either) ends within its bounds; a Disconnect then
// ends the request.
TEST_F(QxeSvcClientStops, ARegistrationWaitingForThePipeIsRefusedByAStopOfTheEvents)
{
    using Stop = std::function<void(QxeSvcClient&)>;
    const std::pair<const char*, Stop> stops[] = {
        {"StopEvents", [](QxeSvcClient& c) { c.StopEvents(); }},
        {"CloseEventPipe", [](QxeSvcClient& c) { c.CloseEventPipe(); }},
        {"EnableEvents(0)", [](QxeSvcClient& c) { c.EnableEvents(0); }},
    };
    service_.SetScript([this](const Bytes& r) {
        if (IsCommand(r, 5)) return ScriptedService::Silent();
        if (IsCommand(r, kRegisterEventPipe)) return service_.RegisterEventPipe(r);
        return ScriptedService::Reply(ScriptedService::DefaultReply(r));
    });
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.first);
        ASSERT_TRUE(service_.AwaitListening());
        QxeSvcClient client;
        ASSERT_EQ(client.Connect(), QXAPI_OK);
        ASSERT_EQ(client.EnableEvents(3), QXAPI_OK);
        const size_t before = service_.Requests().size();
        std::future<QxStatus> holding =
            std::async(std::launch::async, [&client] { return client.Command5(kId, 0, 1); });
        ASSERT_TRUE(service_.AwaitRequests(before + 1));
        // With the pipe open already, the new mask goes straight to its turn.
        std::future<QxStatus> registering =
            RunUntilItWaits([&client] { return client.EnableEvents(2); }, XpMonitor::kRecheckMs);
        {
            qxtest::Watchdog watchdog(stop.first, [&client] { client.Abort(); }, 5000);
            stop.second(client);
        }
        ASSERT_TRUE(Ends(registering));
        EXPECT_EQ(registering.get(), QXAPI_E_ABORTED);
        EXPECT_EQ(holding.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "a stop of the events cut another request";
        client.Disconnect();
        ASSERT_TRUE(Ends(holding));
        EXPECT_EQ(holding.get(), QXAPI_E_ABORTED);
        EXPECT_EQ(service_.Requests().size(), before + 1) << "the registration went out";
        service_.CloseEventPipe();  // left behind by the stop that got no turn
    }
}

// A service that answers the registration but never connects: a stop that
// comes while EnableEvents waits for the connection ends that wait at once
// (QXAPI_E_ABORTED), instead of waiting its five seconds out.
TEST_F(QxeSvcClientStops, AStopEndsAnEnableEventsThatWaitsForTheServiceToConnect)
{
    using Stop = std::function<void(QxeSvcClient&)>;
    const std::pair<const char*, Stop> stops[] = {
        {"Disconnect", [](QxeSvcClient& c) { c.Disconnect(); }},
        {"StopEvents", [](QxeSvcClient& c) { c.StopEvents(); }},
        {"CloseEventPipe", [](QxeSvcClient& c) { c.CloseEventPipe(); }},
        {"EnableEvents(0)", [](QxeSvcClient& c) { c.EnableEvents(0); }},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.first);
        std::promise<void> answer;
        std::shared_future<void> answered = answer.get_future().share();
        service_.SetScript([answered](const Bytes& r) {
            const Bytes reply = ScriptedService::DefaultReply(r);
            if (IsCommand(r, kRegisterEventPipe) && !IsUnregistration(r))
                return ScriptedService::ReplyAfter(reply, answered);
            return ScriptedService::Reply(reply);
        });
        ASSERT_TRUE(service_.AwaitListening());
        QxeSvcClient client;
        ASSERT_EQ(client.Connect(), QXAPI_OK);
        const size_t before = service_.Requests().size();
        std::promise<std::thread::id> enablingThread;
        std::future<QxStatus> enabling = std::async(std::launch::async, [&] {
            enablingThread.set_value(std::this_thread::get_id());
            return client.EnableEvents(3);
        });
        ASSERT_TRUE(service_.AwaitRequests(before + 1));
        // From the registration's reply on, that thread's only waits of
        // 10 ms are those for the service's connection.
        watch_.Watch(enablingThread.get_future().get(), 10);
        answer.set_value();
        ASSERT_TRUE(watch_.Await());
        {
            qxtest::Watchdog watchdog(stop.first, [&client] { client.Abort(); }, 4000);
            stop.second(client);
        }
        ASSERT_TRUE(Ends(enabling));
        EXPECT_EQ(enabling.get(), QXAPI_E_ABORTED);
    }
}

// A stop of the events holds the event pipe while the service is slow to
// answer its unregistration, and an EnableEvents of another thread waits
// behind it; so may a Disconnect of a third. The stop took the pipe down
// while the EnableEvents waited: that ends the EnableEvents
// (QXAPI_E_ABORTED), whichever of it and the Disconnect's own stop comes
// next. Nothing of the event pipe outlives the stops (no accept thread offers
// the pipe, the service is not on it), and the next client of the process
// gets its events.
TEST_F(QxeSvcClientStops, AnEnableEventsThatWaitedWhileAStopTookThePipeDownEnds)
{
    struct Case {
        const char* name;
        std::function<void(QxeSvcClient&)> stop;
        bool disconnectToo;
    };
    const Case cases[] = {
        {"StopEvents", [](QxeSvcClient& c) { c.StopEvents(); }, false},
        {"CloseEventPipe", [](QxeSvcClient& c) { c.CloseEventPipe(); }, false},
        {"EnableEvents(0)", [](QxeSvcClient& c) { c.EnableEvents(0); }, false},
        {"StopEvents and a Disconnect", [](QxeSvcClient& c) { c.StopEvents(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> answer;
        std::shared_future<void> answered = answer.get_future().share();
        service_.SetScript([this, answered](const Bytes& r) {
            if (!IsCommand(r, kRegisterEventPipe))
                return ScriptedService::Reply(ScriptedService::DefaultReply(r));
            ScriptedService::Answer registered = service_.RegisterEventPipe(r);
            if (IsUnregistration(r)) registered.after = answered;
            return registered;
        });
        ASSERT_TRUE(service_.AwaitListening());
        QxeSvcClient client;
        ASSERT_EQ(client.Connect(), QXAPI_OK);
        ASSERT_EQ(client.EnableEvents(3), QXAPI_OK);
        const size_t before = service_.Requests().size();
        std::future<void> stopping = std::async(std::launch::async, [&] { c.stop(client); });
        ASSERT_TRUE(service_.AwaitRequests(before + 1));  // the unregistration, unanswered
        // Each waits without limit for the stop's hold on the event pipe.
        std::future<QxStatus> enabling =
            RunUntilItWaits([&client] { return client.EnableEvents(3); }, INFINITE);
        std::future<QxStatus> disconnecting;
        if (c.disconnectToo)
            disconnecting = RunUntilItWaits([&client] { return client.Disconnect(); }, INFINITE);
        answer.set_value();
        ASSERT_TRUE(Ends(stopping));
        ASSERT_TRUE(Ends(enabling));
        if (disconnecting.valid()) {
            ASSERT_TRUE(Ends(disconnecting));
        }
        EXPECT_EQ(enabling.get(), QXAPI_E_ABORTED);
        EXPECT_FALSE(EventPipeOffered()) << "an accept thread outlived the stops";
        EXPECT_FALSE(service_.EventPipeOpen()) << "events were enabled again";
    }

    service_.SetScript({});
    ASSERT_TRUE(service_.AwaitListening());
    QxeSvcClient next;
    ASSERT_EQ(next.Connect(), QXAPI_OK);
    ASSERT_EQ(next.EnableEvents(3), QXAPI_OK);
    ASSERT_TRUE(service_.SendOnEventPipe(EventMessage(QXAPI_EVENT_ARRIVAL, kId)));
    int type = 0;
    XpGlobalEvent event{};
    EXPECT_EQ(next.WaitEvent(&type, &event), QXAPI_OK);
    EXPECT_EQ(event.deviceIdentity, kId);
}

}  // namespace
