// The global event watcher on the platform: started, stopped and started
// again, and handing the device service's events to its subscribers (the
// service here is a scripted one in this process; the substitute service's
// test does the same across processes).
#include "svc/QxGlobalEventWatcher.h"

#include "svc/EventRecorder_test.h"
#include "svc/QxeSvcProtocol.h"
#include "svc/ScriptedService_test.h"

#include "testing/AtOnce.h"
#include "testing/PipeTestDirectory.h"
#include "testing/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qxe;

namespace {

char kArrivals[] = "arrivals";
char kRemovals[] = "removals";
char kBoth[] = "both";

class GlobalWatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(watcher_.Mutex()->Create(), QXAPI_OK);
        EventRecorder::Instance().Rest();
    }
    void Subscribe(int mask, char* name) { SubscribeRecorder(watcher_, mask, name); }
    void Stop() { StopWatcher(watcher_); }

    PipeTestDirectory directory_;
    QxGlobalEventWatcher watcher_;
};

TEST_F(GlobalWatcher, StartsStopsAndStartsAgainWithoutAService)
{
    EXPECT_EQ(watcher_.GetKind(), 2);
    ASSERT_EQ(watcher_.Start(), QXAPI_OK);
    EXPECT_EQ(watcher_.Start(), QXAPI_E_EXISTS);
    Stop();
    ASSERT_EQ(watcher_.Start(), QXAPI_OK);
    Stop();
    Stop();
    EXPECT_TRUE(EventRecorder::Instance().Rest().empty());
}

TEST_F(GlobalWatcher, HandsTheServicesEventsToSubscribersByMask)
{
    ScriptedService service;
    Subscribe(QXAPI_EVENT_ARRIVAL, kArrivals);
    Subscribe(QXAPI_EVENT_REMOVAL, kRemovals);
    Subscribe(QXAPI_EVENT_ARRIVAL | QXAPI_EVENT_REMOVAL, kBoth);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "after a stop");
        ASSERT_EQ(watcher_.Start(), QXAPI_OK);
        // The version, then the event pipe with both types: the service is
        // on the pipe once the second request has been answered.
        ASSERT_TRUE(service.AwaitRequests(2 * size_t(run + 1)));
        const Bytes registration = service.Requests().back();
        ASSERT_EQ(GetU32(registration.data()), kRegisterEventPipe);
        EXPECT_EQ(GetU32(&registration[132]), 3u);
        ASSERT_TRUE(service.EventPipeOpen());
        ASSERT_TRUE(service.SendOnEventPipe(EventMessage(QXAPI_EVENT_ARRIVAL, 30 + run)));
        ASSERT_TRUE(service.SendOnEventPipe(EventMessage(QXAPI_EVENT_REMOVAL, 40 + run)));
        const int32_t kind = QXAPI_DEVKIND_SERVICE;
        const std::vector<SeenEvent> expected = {
            {kArrivals, 1, kind, uint64_t(30 + run)},
            {kBoth, 1, kind, uint64_t(30 + run)},
            {kRemovals, 2, kind, uint64_t(40 + run)},
            {kBoth, 2, kind, uint64_t(40 + run)},
        };
        EXPECT_EQ(EventRecorder::Instance().Take(4), expected);
        Stop();
        // Stopping unregistered the pipe: the service hung up.
        EXPECT_EQ(GetU32(&service.Requests().back()[132]), 0u);
        EXPECT_FALSE(service.EventPipeOpen());
    }
    EXPECT_TRUE(EventRecorder::Instance().Rest().empty());
}

// A Stop at once after a Start finds the service thread anywhere in its
// connecting and enabling of events: whatever it ended, the next Start
// reaches the service again and its events arrive.
TEST_F(GlobalWatcher, AStartAfterAQuickStartAndStopGetsTheServicesEvents)
{
    ScriptedService service;
    Subscribe(QXAPI_EVENT_ARRIVAL, kArrivals);
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(watcher_.Start(), QXAPI_OK);
        // From at once to about as long as connecting takes here.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
        Stop();
        ASSERT_EQ(watcher_.Start(), QXAPI_OK);
        for (int tries = 0; tries < 400 && !service.EventPipeOpen(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(service.SendOnEventPipe(EventMessage(QXAPI_EVENT_ARRIVAL, 60 + round)));
        EXPECT_EQ(EventRecorder::Instance().Take(1),
                  (std::vector<SeenEvent>{{kArrivals, 1, QXAPI_DEVKIND_SERVICE, 60u + round}}));
        Stop();
    }
}

// The registry makes the watcher the process's, so Start and Stop may come
// from any thread: two Starts start one set of threads, two Stops end them
// once, and a Start that meets a Stop leaves a watcher that the next Stop
// ends. Each round ends with a Stop, which must not hang.
TEST_F(GlobalWatcher, StartsAndStopsFromSeveralThreadsAtOnce)
{
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        QxStatus first = QXAPI_E_FAILED, second = QXAPI_E_FAILED;
        qxtest::RunAtOnce({[&] { first = watcher_.Start(); }, [&] { second = watcher_.Start(); }});
        EXPECT_TRUE((first == QXAPI_OK && second == QXAPI_E_EXISTS) ||
                    (first == QXAPI_E_EXISTS && second == QXAPI_OK))
            << first << ", " << second;
        {
            qxtest::Watchdog watchdog("two Stops at once");
            qxtest::RunAtOnce({[&] { watcher_.Stop(); }, [&] { watcher_.Stop(); }});
        }
        QxStatus started = QXAPI_E_FAILED;
        {
            qxtest::Watchdog watchdog("a Start and a Stop at once");
            qxtest::RunAtOnce({[&] { started = watcher_.Start(); }, [&] { watcher_.Stop(); }});
        }
        EXPECT_EQ(started, QXAPI_OK);
        Stop();
    }
}

// A Start while a Stop waits for the service thread, which a callback keeps:
// it waits for the Stop to end and then starts afresh, rather than undoing
// the Stop under way (which then never ended) or being refused with part of
// it done.
// Global, as a callback has no context of its own to keep it in: each test
// that uses it starts it afresh.
struct Gate {
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        entered = false;
        open = false;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};
Gate gate;
char kHeld[] = "held";

void HoldUntilOpen(int type, XpGlobalEvent* event)
{
    EventRecorder::Callback(type, event);
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.entered = true;
    gate.changed.notify_all();
    gate.changed.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs),
                          [] { return gate.open; });
}

TEST_F(GlobalWatcher, AStartThatMeetsAStopStartsOnceTheStopIsOver)
{
    gate.Reset();
    ScriptedService service;
    QxEventSubscriber* subscriber = nullptr;
    ASSERT_EQ(watcher_.AddSubscriber(3, kHeld, HoldUntilOpen, &subscriber), QXAPI_OK);
    ASSERT_EQ(watcher_.Start(), QXAPI_OK);
    ASSERT_TRUE(service.AwaitRequests(2));
    ASSERT_TRUE(service.EventPipeOpen());
    ASSERT_TRUE(service.SendOnEventPipe(EventMessage(QXAPI_EVENT_ARRIVAL, 50)));
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs),
                                          [] { return gate.entered; }));
    }
    const auto open = [] {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    };
    qxtest::TestThread stopping("the first Stop", [this] { watcher_.Stop(); }, open);
    // The Stop is under way once it has unregistered the event pipe; the
    // service thread is still in the callback.
    ASSERT_TRUE(service.AwaitRequests(3));
    EXPECT_EQ(GetU32(&service.Requests().back()[132]), 0u);
    QxStatus started = QXAPI_E_FAILED;
    qxtest::TestThread starting("the Start", [&] { started = watcher_.Start(); }, open);
    // Long enough for the Start to meet the Stop, short of the Stop's
    // patience with the service thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    open();
    stopping.Join();
    starting.Join();
    EXPECT_EQ(started, QXAPI_OK);
    // Started afresh: the service thread registers again and its events
    // arrive.
    ASSERT_TRUE(service.AwaitRequests(4));
    for (int tries = 0; tries < 200 && !service.EventPipeOpen(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(service.SendOnEventPipe(EventMessage(QXAPI_EVENT_REMOVAL, 51)));
    const int32_t kind = QXAPI_DEVKIND_SERVICE;
    EXPECT_EQ(EventRecorder::Instance().Take(2),
              (std::vector<SeenEvent>{{kHeld, 1, kind, 50}, {kHeld, 2, kind, 51}}));
    Stop();
}

// A service that takes the request pipe and never answers from the command
// silentFrom on: once count requests have come, Stop ends all the same, and
// the request waiting for its reply is given up.
void StopBehindASilentService(QxGlobalEventWatcher& watcher, uint32_t silentFrom, size_t count)
{
    ScriptedService service;
    service.SetScript([silentFrom, &service](const Bytes& request) {
        const uint32_t command = GetU32(request.data());
        if (command == silentFrom) return ScriptedService::Silent();
        if (command == kRegisterEventPipe) return service.RegisterEventPipe(request);
        return ScriptedService::Reply(ScriptedService::DefaultReply(request));
    });
    ASSERT_EQ(watcher.Start(), QXAPI_OK);
    ASSERT_TRUE(service.AwaitRequests(count));
    // About a second is what Stop takes; a loaded machine may need more.
    qxtest::Watchdog watchdog("Stop behind a silent service", {}, 5000);
    watcher.Stop();
}

TEST_F(GlobalWatcher, StopEndsPromptlyWhileTheServiceThreadWaitsToConnect)
{
    StopBehindASilentService(watcher_, kGetVersion, 1);
}

TEST_F(GlobalWatcher, StopEndsPromptlyWhileTheServiceThreadWaitsToRegister)
{
    StopBehindASilentService(watcher_, kRegisterEventPipe, 2);
}

// A client whose connection completes only once the watcher's Stop has taken
// its events down: the service thread then enables events after the Stop's
// own StopEvents, the one moment a real service cannot be held at.
class LateConnectingClient : public QxeSvcClient {
public:
    bool IsConnected() override { return false; }
    QxStatus Connect() override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs),
                          [this] { return stops_ > 0; });
        return QXAPI_OK;
    }
    QxStatus EnableEvents(int mask) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        enabled_ = mask != 0;
        return QXAPI_OK;
    }
    void StopEvents() override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++stops_;
        enabled_ = false;
        changed_.notify_all();
    }
    QxStatus WaitEvent(int*, XpGlobalEvent*) override { return QXAPI_E_ABORTED; }
    bool Enabled()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return enabled_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int stops_ = 0;
    bool enabled_ = false;
};

class SteeredWatcher : public QxGlobalEventWatcher {
public:
    explicit SteeredWatcher(QxeSvcClient* client) : QxGlobalEventWatcher(client) {}
};

TEST_F(GlobalWatcher, EventsEnabledAfterTheStopStoppedThemAreTakenDownByTheServiceThread)
{
    auto* client = new LateConnectingClient;  // the watcher's to delete
    SteeredWatcher watcher(client);
    ASSERT_EQ(watcher.Mutex()->Create(), QXAPI_OK);
    ASSERT_EQ(watcher.Start(), QXAPI_OK);
    qxtest::Watchdog watchdog("Stop of a watcher whose client connects late");
    watcher.Stop();
    EXPECT_FALSE(client->Enabled()) << "events left on after Stop";
}


// A client whose Connect begins only once the watcher's Stop has disconnected
// it: the one Disconnect came too early to end the version request that the
// service then never answers.
class ConnectingAfterTheFirstDisconnect : public QxeSvcClient {
public:
    QxStatus Connect() override
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs),
                              [this] { return disconnected_; });
        }
        return QxeSvcClient::Connect();
    }
    QxStatus Disconnect() override
    {
        const QxStatus status = QxeSvcClient::Disconnect();
        const std::lock_guard<std::mutex> lock(mutex_);
        disconnected_ = true;
        changed_.notify_all();
        return status;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool disconnected_ = false;
};

TEST_F(GlobalWatcher, StopDisconnectsAgainWhenAConnectBeginsAfterItsDisconnect)
{
    ScriptedService service;
    service.SetScript([](const Bytes& request) {
        return GetU32(request.data()) == kGetVersion
                   ? ScriptedService::Silent()
                   : ScriptedService::Reply(ScriptedService::DefaultReply(request));
    });
    auto* client = new ConnectingAfterTheFirstDisconnect;  // the watcher's to delete
    SteeredWatcher watcher(client);
    ASSERT_EQ(watcher.Mutex()->Create(), QXAPI_OK);
    ASSERT_EQ(watcher.Start(), QXAPI_OK);
    qxtest::Watchdog watchdog("Stop of a watcher whose client connects after a Disconnect",
                              [client] { client->Abort(); }, 5000);
    watcher.Stop();
    EXPECT_FALSE(client->IsConnected());
}

}  // namespace
