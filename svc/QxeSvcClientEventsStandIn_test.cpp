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

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

}  // namespace
