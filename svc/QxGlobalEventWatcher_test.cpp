// The global event watcher on the platform: started, stopped and started
// again, and handing the device service's events to its subscribers (the
// service here is a scripted one in this process; the substitute service's
// test does the same across processes).
#include "svc/QxGlobalEventWatcher.h"

#include "svc/EventRecorder_test.h"
#include "svc/QxeSvcProtocol.h"
#include "svc/ScriptedService_test.h"

#include "testing/PipeTestDirectory.h"
#include "testing/Watchdog.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
