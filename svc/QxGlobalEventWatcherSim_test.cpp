// The global event watcher with the stand-in's simulated devices: their
// arrivals and removals reach the subscribers from the watcher's driver
// thread, and a device-event source that cannot start is waited on at a
// pace.
#include "svc/QxGlobalEventWatcher.h"

#include "svc/EventRecorder_test.h"
#include "svc/QxeSvcProtocol.h"
#include "svc/ScriptedService_test.h"

#include "testing/PipeTestDirectory.h"
#include "testing/SimulatedDevices.h"
#include "testing/Watchdog.h"

#include <w32sim/devices.h>
#include <w32sim/faults.h>
#include <w32sim/w32sim.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

char kArrivals[] = "arrivals";
char kRemovals[] = "removals";
char kBoth[] = "both";

class GlobalWatcherSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(watcher_.Mutex()->Create(), QXAPI_OK);
        EventRecorder::Instance().Rest();
    }
    void TearDown() override
    {
        Stop();
        for (const std::string& path : plugged_) w32sim::UnplugDevice(path);
        w32sim::ClearFailures();
    }
    void Subscribe(int mask, char* name) { SubscribeRecorder(watcher_, mask, name); }
    void Stop() { StopWatcher(watcher_); }
    // Starts the watcher and returns once its device-event source watches:
    // the source asks a device present at its start for its identity only
    // after it has registered for notifications.
    void StartWatching(int run)
    {
        auto asked = std::make_shared<std::promise<void>>();
        auto once = std::make_shared<std::once_flag>();
        const unsigned code = IdentityCode(XpDeviceClassA);
        w32sim::DeviceSpec beacon;
        beacon.path = SimulatedInterfacePath(XpDeviceClassA, 90 + run);
        beacon.interfaceClass = *XpDeviceClassA.classGuid;
        beacon.handler = [asked, once, code](const std::shared_ptr<w32sim::DeviceRequest>& r) {
            IdentityHandler(code, 9)(r);
            std::call_once(*once, [&] { asked->set_value(); });
        };
        ASSERT_TRUE(w32sim::PlugDevice(beacon));
        plugged_.push_back(beacon.path);
        ASSERT_EQ(watcher_.Start(), QXAPI_OK);
        ASSERT_EQ(asked->get_future().wait_for(std::chrono::milliseconds(qxtest::kHangMs)),
                  std::future_status::ready);
    }
    std::string Plug(const XpDeviceClass& deviceClass, int number, uint64_t identity)
    {
        const std::string path = SimulatedInterfacePath(deviceClass, number);
        EXPECT_TRUE(PlugIdentityDevice(deviceClass, path, identity));
        plugged_.push_back(path);
        return path;
    }

    PipeTestDirectory directory_;  // no device service here
    QxGlobalEventWatcher watcher_;
    std::vector<std::string> plugged_;
};

TEST_F(GlobalWatcherSim, HandsDeviceEventsToSubscribersByMaskAcrossRestarts)
{
    Subscribe(QXAPI_EVENT_ARRIVAL, kArrivals);
    Subscribe(QXAPI_EVENT_REMOVAL, kRemovals);
    Subscribe(QXAPI_EVENT_ARRIVAL | QXAPI_EVENT_REMOVAL, kBoth);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "after a stop");
        StartWatching(run);
        const std::string a = Plug(XpDeviceClassA, 10 + run, 100 + run);
        Plug(XpDeviceClassB, 20 + run, 200 + run);
        ASSERT_TRUE(w32sim::UnplugDevice(a));
        const int32_t kindA = QXAPI_DEVKIND_CLASS_A, kindB = QXAPI_DEVKIND_CLASS_B;
        const uint64_t idA = 100 + run, idB = 200 + run;
        const std::vector<SeenEvent> expected = {
            {kArrivals, 1, kindA, idA}, {kBoth, 1, kindA, idA},
            {kArrivals, 1, kindB, idB}, {kBoth, 1, kindB, idB},
            {kRemovals, 2, kindA, idA}, {kBoth, 2, kindA, idA},
        };
        EXPECT_EQ(EventRecorder::Instance().Take(expected.size()), expected);
        Stop();
    }
    // Stopped: nothing watches any more.
    Plug(XpDeviceClassA, 30, 300);
    EXPECT_TRUE(EventRecorder::Instance().Rest().empty());
}

// A source whose window cannot be made fails every wait at once; the driver
// thread waits before each next try, and Stop ends that wait.
TEST_F(GlobalWatcherSim, WaitsBetweenTheFailedWaitsOfASourceThatCannotStart)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    w32sim::SetWaitHook([&](DWORD ms) {
        if (ms != 100) return;  // the pause; no other wait here is as long
        std::lock_guard<std::mutex> lock(mutex);
        paused = true;
        changed.notify_all();
    });
    w32sim::FailCall(w32sim::Call::kCreateWindow, ERROR_NOT_ENOUGH_MEMORY);
    ASSERT_EQ(watcher_.Start(), QXAPI_OK);
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs),
                                     [&] { return paused; }));
    }
    w32sim::SetWaitHook({});
    Stop();
}

// A Stop that comes while the service thread still waits for the version
// reply ends that request: Stop does not wait for a service that may never
// answer, and no events stay on, whether or not the client registered
// before it saw the Stop. The reply comes only once Stop is over.
//
// A Stop that falls after the reply and before the thread enables events has
// nothing to stop yet; the thread, seeing the Stop once it has enabled them,
// stops them itself. No wait of a real client can be held in that gap, so
// the watcher's own test places a Stop there with a client of its own
// (GlobalWatcher.EventsEnabledAfterTheStopStoppedThemAreTakenDownByTheServiceThread).
TEST_F(GlobalWatcherSim, AServiceThreadStillConnectingAtStopLeavesNoEventsOn)
{
    using namespace qxe;
    struct Moments {
        std::mutex mutex;
        std::condition_variable changed;
        bool asked = false;   // the version request has come
        bool answer = false;  // and may be answered
    };
    auto moments = std::make_shared<Moments>();
    ScriptedService service;
    service.SetScript([moments, &service](const Bytes& request) {
        const uint32_t command = GetU32(request.data());
        if (command == kRegisterEventPipe) return service.RegisterEventPipe(request);
        if (command == kGetVersion) {
            std::unique_lock<std::mutex> lock(moments->mutex);
            moments->asked = true;
            moments->changed.notify_all();
            moments->changed.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs),
                                      [&] { return moments->answer; });
        }
        return ScriptedService::Reply(ScriptedService::DefaultReply(request));
    });
    ASSERT_EQ(watcher_.Start(), QXAPI_OK);
    {
        std::unique_lock<std::mutex> lock(moments->mutex);
        ASSERT_TRUE(moments->changed.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs),
                                              [&] { return moments->asked; }));
    }
    Stop();
    {
        std::lock_guard<std::mutex> lock(moments->mutex);
        moments->answer = true;
        moments->changed.notify_all();
    }
    uint32_t mask = 0;
    for (const Bytes& request : service.Requests())
        if (GetU32(request.data()) == kRegisterEventPipe) mask = GetU32(&request[132]);
    EXPECT_EQ(mask, 0u) << "events left on after Stop";
    EXPECT_FALSE(service.EventPipeOpen());
}

}  // namespace
