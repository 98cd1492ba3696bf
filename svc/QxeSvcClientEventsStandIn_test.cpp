// The client's event pipe at the moments that only the stand-in lets a test
// pick: a WaitEvent that waits in its read, the pause of an accept that
// keeps failing (the stand-in tells when a thread begins to wait, and fails
// a call when asked).
#include "svc/QxeSvcClient.h"

#include "svc/QxeSvcProtocol.h"
#include "svc/ScriptedService_test.h"

#include "testing/PipeTestDirectory.h"
#include "testing/Watchdog.h"

#include <w32sim/faults.h>
#include <w32sim/w32sim.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace qxe;

namespace {

constexpr uint64_t kId = 0x0102030405060708ull;

// Tells when a chosen thread (or any, with a default id) begins a wait of a
// chosen length.
class WaitWatch {
public:
    WaitWatch()
    {
        w32sim::SetWaitHook([this](DWORD ms) {
            std::lock_guard<std::mutex> lock(mutex_);
            const bool anyThread = thread_ == std::thread::id();
            if ((anyThread || std::this_thread::get_id() == thread_) && ms == ms_) ++seen_;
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

    // WaitEvent on a thread of its own, once it waits without limit in its read.
    void WaitOnThread(QxStatus* status, int* type, XpGlobalEvent* event)
    {
        std::mutex started;
        started.lock();
        reader_ = std::make_unique<qxtest::TestThread>("WaitEvent", [&, status, type, event] {
            watch_.Watch(std::this_thread::get_id(), INFINITE);
            started.unlock();
            *status = client_.WaitEvent(type, event);
        });
        started.lock();
        started.unlock();
        ASSERT_TRUE(watch_.Await());
    }

    PipeTestDirectory directory_;
    ScriptedService service_;
    QxeSvcClient client_;
    WaitWatch watch_;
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

// A header announcing more than 1024 bytes: whatever waits is dropped, even
// what would read as an event, and the next event that comes is delivered.
TEST_F(QxeSvcClientEvents, AnOversizedHeaderDropsWhatWaitsAndWaitingGoesOn)
{
    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    Bytes oversized = {0x01, 0x04};  // 1025
    for (int i = 0; i < 40; ++i) {
        const Bytes hidden = EventMessage(QXAPI_EVENT_ARRIVAL, 999);
        oversized.insert(oversized.end(), hidden.begin(), hidden.end());
    }
    ASSERT_TRUE(service_.SendOnEventPipe(oversized));
    QxStatus status = QXAPI_E_FAILED;
    int type = 0;
    XpGlobalEvent event{};
    WaitOnThread(&status, &type, &event);  // the read after the drop
    ASSERT_TRUE(service_.SendOnEventPipe(EventMessage(QXAPI_EVENT_REMOVAL, kId)));
    reader_->Join();
    EXPECT_EQ(status, QXAPI_OK);
    EXPECT_EQ(type, QXAPI_EVENT_REMOVAL);
    EXPECT_EQ(event.deviceIdentity, kId);
}

// An accept that fails at once (here the listener could not be made) is
// tried again after a pause, not in a tight loop; StopEvents ends the pause.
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
    EXPECT_EQ(client_.EnableEvents(3), QXAPI_E_NOT_FOUND);
    EXPECT_TRUE(watch_.Await());
    qxtest::Watchdog watchdog("StopEvents");
    client_.StopEvents();
}

}  // namespace
