// The device-event source on the stand-in's simulated devices: what it lists
// at the start, which arrivals and removals it reports and with which
// identity, and how it copes with a system that refuses.
#include "xp/windows/XpGlobalEventsWindows.h"

#include "testing/EventOutcome.h"
#include "testing/SimulatedDevices.h"
#include "testing/Watchdog.h"

#include <w32sim/devices.h>
#include <w32sim/faults.h>
#include <w32sim/w32sim.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr GUID kOtherClass = {0x99999999, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};

using Outcome = qxtest::EventOutcome;
using qxtest::Arrival;
using qxtest::Removal;

const Outcome kAborted{QXAPI_E_ABORTED, 0, 0, 0};

Outcome Next(XpGlobalEventsWindows& source)
{
    XpGlobalEvent event{};
    int type = 0;
    const QxStatus status = source.WaitEvent(&type, &event);
    EXPECT_EQ(event.reserved1, 0);
    EXPECT_EQ(event.reserved2, 0);
    EXPECT_EQ(event.context, nullptr);
    return {status, type, event.deviceKind, event.deviceIdentity};
}

// Devices plugged on the window's own thread are announced to it as the
// system does, from outside: the notifications wait for its next loop, and a
// device unplugged before that could no longer be identified. This lets the
// thread handle them now, so that their events are queued as they would be
// with the system waiting for the window.
void HandleNotifications()
{
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
}

// The outcomes until the loop ends: the source is stopped after everything
// that came before has been queued, so the list ends with kAborted.
std::vector<Outcome> Drain(XpGlobalEventsWindows& source)
{
    HandleNotifications();
    source.Stop();
    std::vector<Outcome> outcomes;
    do {
        outcomes.push_back(Next(source));
    } while (outcomes.back().status == QXAPI_OK && outcomes.size() < 100);
    return outcomes;
}

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return text;
}

// A driver that takes every request and never answers it. Only the caller's
// cancellation, the closing of its handle or the device's removal end them.
class SilentDriver {
public:
    // Must not be used after this object has gone.
    w32sim::DeviceHandler Handler()
    {
        return [this](const std::shared_ptr<w32sim::DeviceRequest>& request) {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            took_.notify_all();
        };
    }
    // Whether a request has come within the time a test allows.
    bool AwaitRequest()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return took_.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs),
                              [this] { return !requests_.empty(); });
    }
    bool AnyPending()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(requests_.begin(), requests_.end(),
                           [](const auto& request) { return request->Pending(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable took_;
    std::vector<std::shared_ptr<w32sim::DeviceRequest>> requests_;
};

// Drivers that answer the identity request late: only once the thread that
// asked has begun to wait for the answer, as a device that takes its time.
// A request given up before its first wait is never answered. The stand-in's
// wait hook tells when the asker waits, so no test sleeps for it.
class LateDrivers {
public:
    LateDrivers() = default;
    ~LateDrivers()
    {
        if (hooked_) w32sim::SetWaitHook({});
    }
    LateDrivers(const LateDrivers&) = delete;
    LateDrivers& operator=(const LateDrivers&) = delete;

    // A driver of deviceClass whose identity is identity. Must not be used
    // after this object has gone.
    w32sim::DeviceHandler Handler(const XpDeviceClass& deviceClass, uint64_t identity)
    {
        if (!hooked_) {
            w32sim::SetWaitHook([this](DWORD) { AnswerThisThread(); });
            hooked_ = true;
        }
        w32sim::DeviceHandler answer = IdentityHandler(IdentityCode(deviceClass), identity);
        return [this, answer](const std::shared_ptr<w32sim::DeviceRequest>& request) {
            std::lock_guard<std::mutex> lock(mutex_);
            held_.push_back({std::this_thread::get_id(), request, answer});
        };
    }

private:
    struct Held {
        std::thread::id asker;
        std::shared_ptr<w32sim::DeviceRequest> request;
        w32sim::DeviceHandler answer;
    };

    // On a thread about to wait: answers the requests that it made.
    void AnswerThisThread()
    {
        std::vector<Held> due;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto mine = std::stable_partition(
                held_.begin(), held_.end(),
                [](const Held& held) { return held.asker != std::this_thread::get_id(); });
            due.assign(std::make_move_iterator(mine), std::make_move_iterator(held_.end()));
            held_.erase(mine, held_.end());
        }
        for (const Held& held : due) held.answer(held.request);
    }

    std::mutex mutex_;
    std::vector<Held> held_;
    bool hooked_ = false;
};

// Time enough for a driver that answers the identity request at once, little
// enough that a test of one that never answers need not wait long.
constexpr DWORD kShortIdentityTimeoutMs = 200;

// The source on a thread of its own, as the watcher runs it: started there,
// then waited on until its loop ends. Finish stops it and gives what it saw.
class RunningSource {
public:
    // The source gives drivers identityTimeoutMs to answer; rescue ends what
    // would keep the loop from ending, should it hang.
    explicit RunningSource(DWORD identityTimeoutMs = XpGlobalEventsWindows::kIdentityTimeoutMs,
                           std::function<void()> rescue = {})
        : source_(identityTimeoutMs), loop_("the source's loop", [this] { Run(); },
                                            std::move(rescue))
    {
        auto start = started_.get_future();
        EXPECT_EQ(start.wait_for(std::chrono::milliseconds(qxtest::kHangMs)),
                  std::future_status::ready);
        EXPECT_EQ(start.get(), QXAPI_OK);
    }
    // A test that ends early still ends the loop.
    ~RunningSource() { source_.Stop(); }
    std::vector<Outcome> Finish()
    {
        source_.Stop();
        loop_.Join();
        return seen_;
    }

private:
    void Run()
    {
        started_.set_value(source_.Start());
        do {
            seen_.push_back(Next(source_));
        } while (seen_.back().status == QXAPI_OK);
    }

    XpGlobalEventsWindows source_;
    std::promise<QxStatus> started_;
    std::vector<Outcome> seen_;
    qxtest::TestThread loop_;  // last: it starts once the rest is set
};

class XpGlobalEventsSim : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& path : plugged_) w32sim::UnplugDevice(path);
        w32sim::ClearFailures();
    }
    std::string Plug(const XpDeviceClass& deviceClass, int number, uint64_t identity)
    {
        const std::string path = SimulatedInterfacePath(deviceClass, number);
        EXPECT_TRUE(PlugIdentityDevice(deviceClass, path, identity));
        plugged_.push_back(path);
        HandleNotifications();
        return path;
    }
    // A device whose identity request gives first, then first + 1, and so on.
    std::string PlugCounting(const XpDeviceClass& deviceClass, int number, uint64_t first)
    {
        const std::string path = SimulatedInterfacePath(deviceClass, number);
        auto next = std::make_shared<std::atomic<uint64_t>>(first);
        w32sim::DeviceSpec desc;
        desc.path = path;
        desc.interfaceClass = *deviceClass.classGuid;
        desc.handler = [next, code = IdentityCode(deviceClass)](
                           const std::shared_ptr<w32sim::DeviceRequest>& r) {
            IdentityHandler(code, (*next)++)(r);
        };
        EXPECT_TRUE(w32sim::PlugDevice(desc));
        plugged_.push_back(path);
        HandleNotifications();
        return path;
    }
    // An interface of deviceClass whose driver fails every request.
    std::string PlugMute(const XpDeviceClass& deviceClass, int number)
    {
        w32sim::DeviceSpec desc;
        desc.path = SimulatedInterfacePath(deviceClass, number);
        desc.interfaceClass = *deviceClass.classGuid;
        EXPECT_TRUE(w32sim::PlugDevice(desc));
        plugged_.push_back(desc.path);
        HandleNotifications();
        return desc.path;
    }
    // An interface of deviceClass whose driver is silent_.
    std::string PlugSilent(const XpDeviceClass& deviceClass, int number)
    {
        w32sim::DeviceSpec desc;
        desc.path = SimulatedInterfacePath(deviceClass, number);
        desc.interfaceClass = *deviceClass.classGuid;
        desc.handler = silent_.Handler();
        EXPECT_TRUE(w32sim::PlugDevice(desc));
        plugged_.push_back(desc.path);
        HandleNotifications();
        return desc.path;
    }
    // An interface of deviceClass whose driver, one of late_, answers with
    // identity.
    std::string PlugLate(const XpDeviceClass& deviceClass, int number, uint64_t identity)
    {
        w32sim::DeviceSpec desc;
        desc.path = SimulatedInterfacePath(deviceClass, number);
        desc.interfaceClass = *deviceClass.classGuid;
        desc.handler = late_.Handler(deviceClass, identity);
        EXPECT_TRUE(w32sim::PlugDevice(desc));
        plugged_.push_back(desc.path);
        HandleNotifications();
        return desc.path;
    }
    void Unplug(const std::string& path)
    {
        EXPECT_TRUE(w32sim::UnplugDevice(path));
        HandleNotifications();
    }

    SilentDriver silent_;
    LateDrivers late_;
    std::vector<std::string> plugged_;
};

TEST_F(XpGlobalEventsSim, DevicesPresentAtTheStartAreListedWithoutEvents)
{
    const std::string a = Plug(XpDeviceClassA, 1, 0xA1);
    const std::string b = Plug(XpDeviceClassB, 2, 0xB2);
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    Unplug(b);
    Unplug(a);
    EXPECT_EQ(Drain(source),
              (std::vector<Outcome>{Removal(QXAPI_DEVKIND_CLASS_B, 0xB2),
                                    Removal(QXAPI_DEVKIND_CLASS_A, 0xA1), kAborted}));
}

TEST_F(XpGlobalEventsSim, ArrivalsAndRemovalsOfBothClassesComeInOrder)
{
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    const std::string b = Plug(XpDeviceClassB, 1, 0x1122334455667788ull);
    const std::string a = Plug(XpDeviceClassA, 2, 42);
    Unplug(b);
    Unplug(a);
    EXPECT_EQ(Drain(source),
              (std::vector<Outcome>{
                  Arrival(QXAPI_DEVKIND_CLASS_B, 0x1122334455667788ull),
                  Arrival(QXAPI_DEVKIND_CLASS_A, 42),
                  Removal(QXAPI_DEVKIND_CLASS_B, 0x1122334455667788ull),
                  Removal(QXAPI_DEVKIND_CLASS_A, 42),
                  kAborted,
              }));
}

TEST_F(XpGlobalEventsSim, AnArrivalOfAListedPathIsToldAgainButTheListKeepsItsEntry)
{
    const std::string path = PlugCounting(XpDeviceClassA, 1, 100);  // read as 100 at the start
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    const auto record = w32sim::DeviceInterfaceRecord(*XpDeviceClassA.classGuid, Upper(path));
    w32sim::SendDeviceChange(DBT_DEVICEARRIVAL, record.data(), record.size());
    HandleNotifications();
    Unplug(path);
    EXPECT_EQ(Drain(source),
              (std::vector<Outcome>{Arrival(QXAPI_DEVKIND_CLASS_A, 101),
                                    Removal(QXAPI_DEVKIND_CLASS_A, 100), kAborted}));
}

// The system may name a device in another case than SetupAPI did: it is the
// same device.
TEST_F(XpGlobalEventsSim, ARemovalNamedInAnotherCaseIsOfTheListedDevice)
{
    const std::string path = Plug(XpDeviceClassA, 1, 0xA1);  // listed as SetupAPI names it
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    const auto record = w32sim::DeviceInterfaceRecord(*XpDeviceClassA.classGuid, Upper(path));
    w32sim::SendDeviceChange(DBT_DEVICEREMOVECOMPLETE, record.data(), record.size());
    EXPECT_EQ(Drain(source),
              (std::vector<Outcome>{Removal(QXAPI_DEVKIND_CLASS_A, 0xA1), kAborted}));
}

TEST_F(XpGlobalEventsSim, WhatItCannotIdentifyOrDoesNotWatchIsNotTold)
{
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    const std::string mute = PlugMute(XpDeviceClassB, 1);  // its identity request fails
    Unplug(mute);                                          // so its removal is unknown
    w32sim::DeviceSpec other;
    other.path = "\\\\?\\root#other#0001#{99999999-2222-3333-0404-050506060707}";
    other.interfaceClass = kOtherClass;
    other.handler = IdentityHandler(QXAPI_IOCTL_IDENTITY_A, 5);
    ASSERT_TRUE(w32sim::PlugDevice(other));
    ASSERT_TRUE(w32sim::UnplugDevice(other.path));
    DEV_BROADCAST_HDR volume{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0};
    w32sim::SendDeviceChange(DBT_DEVICEARRIVAL, &volume, sizeof(volume));
    const std::string gone = SimulatedInterfacePath(XpDeviceClassA, 9);
    const auto removal = w32sim::DeviceInterfaceRecord(*XpDeviceClassA.classGuid, gone);
    w32sim::SendDeviceChange(DBT_DEVICEREMOVECOMPLETE, removal.data(), removal.size());
    EXPECT_EQ(Drain(source), (std::vector<Outcome>{kAborted}));
}

// A notification is read only within the size that it gives: a name that
// does not end there is cut at its end, and a record too short to name a class
// is no device interface. The records are heap blocks of exactly their size,
// so a read past one is caught under the sanitizer.
TEST_F(XpGlobalEventsSim, ANotificationIsReadOnlyWithinItsOwnSize)
{
    w32sim::DeviceSpec desc;  // no class: plugging it announces nothing
    desc.path = SimulatedInterfacePath(XpDeviceClassA, 1);
    desc.handler = IdentityHandler(QXAPI_IOCTL_IDENTITY_A, 5);
    ASSERT_TRUE(w32sim::PlugDevice(desc));
    plugged_.push_back(desc.path);
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    const auto setSize = [](std::vector<BYTE>* record, std::size_t size) {
        const DWORD value = static_cast<DWORD>(size);
        std::memcpy(record->data(), &value, sizeof(value));
    };
    const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const std::size_t named = nameOffset + desc.path.size() * sizeof(wchar_t);

    // The path without its terminator, the record ending where the name does.
    auto unterminated = w32sim::DeviceInterfaceRecord(*XpDeviceClassA.classGuid, desc.path);
    unterminated.resize(named);
    setSize(&unterminated, named);
    w32sim::SendDeviceChange(DBT_DEVICEARRIVAL, unterminated.data(), unterminated.size());
    // A longer name, of which the size given holds only the path.
    auto cut = w32sim::DeviceInterfaceRecord(*XpDeviceClassA.classGuid, desc.path + "#more");
    setSize(&cut, named);
    w32sim::SendDeviceChange(DBT_DEVICEARRIVAL, cut.data(), cut.size());
    // A device-interface header with no room for a class.
    std::vector<BYTE> bare(sizeof(DEV_BROADCAST_HDR));
    const DEV_BROADCAST_HDR header{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_DEVICEINTERFACE, 0};
    std::memcpy(bare.data(), &header, sizeof(header));
    w32sim::SendDeviceChange(DBT_DEVICEARRIVAL, bare.data(), bare.size());

    EXPECT_EQ(Drain(source),
              (std::vector<Outcome>{Arrival(QXAPI_DEVKIND_CLASS_A, 5),
                                    Arrival(QXAPI_DEVKIND_CLASS_A, 5), kAborted}));
}

TEST_F(XpGlobalEventsSim, TheStartScansFiftyIndicesOfEachClass)
{
    for (int i = 0; i < 51; ++i) Plug(XpDeviceClassA, i, 1000 + i);
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    Unplug(SimulatedInterfacePath(XpDeviceClassA, 50));  // index 50: never listed
    Unplug(SimulatedInterfacePath(XpDeviceClassA, 49));
    Plug(XpDeviceClassA, 50, 1050);
    Unplug(SimulatedInterfacePath(XpDeviceClassA, 50));
    EXPECT_EQ(Drain(source),
              (std::vector<Outcome>{Removal(QXAPI_DEVKIND_CLASS_A, 1049),
                                    Arrival(QXAPI_DEVKIND_CLASS_A, 1050),
                                    Removal(QXAPI_DEVKIND_CLASS_A, 1050), kAborted}));
}

TEST_F(XpGlobalEventsSim, AStartThatCannotMakeItsWindowLeavesTheObjectAsItWas)
{
    XpGlobalEventsWindows source;
    w32sim::FailCall(w32sim::Call::kCreateWindow, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(source.Start(), QXAPI_E_NO_RESOURCES);
    EXPECT_EQ(Next(source), kAborted);
    EXPECT_EQ(source.Start(), QXAPI_OK);
    Plug(XpDeviceClassA, 1, 7);
    EXPECT_EQ(Drain(source), (std::vector<Outcome>{Arrival(QXAPI_DEVKIND_CLASS_A, 7), kAborted}));
}

TEST_F(XpGlobalEventsSim, WithoutItsRegistrationTheWindowWaitsOnlyForAStop)
{
    const std::size_t before = w32sim::OpenHandleCount();
    {
        XpGlobalEventsWindows source;
        w32sim::FailCall(w32sim::Call::kRegisterDeviceNotification, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(source.Start(), QXAPI_E_NO_RESOURCES);
        EXPECT_EQ(source.Start(), QXAPI_E_EXISTS) << "its window is still there";
        Plug(XpDeviceClassA, 1, 7);
        EXPECT_EQ(Drain(source), (std::vector<Outcome>{kAborted}));
        EXPECT_EQ(source.Start(), QXAPI_OK) << "after the stop a new run may start";
    }
    EXPECT_EQ(w32sim::OpenHandleCount(), before) << "window and registration released";
}

TEST_F(XpGlobalEventsSim, ANewRunAfterAStopStartsAfresh)
{
    const std::size_t before = w32sim::OpenHandleCount();
    const std::string early = Plug(XpDeviceClassA, 1, 1);
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    EXPECT_EQ(Drain(source), (std::vector<Outcome>{kAborted}));
    Unplug(early);  // while stopped: unseen
    const std::string late = Plug(XpDeviceClassA, 2, 2);
    ASSERT_EQ(source.Start(), QXAPI_OK);
    Plug(XpDeviceClassA, 1, 3);  // the earlier path again: a new arrival
    Unplug(late);                // listed by the new run's scan
    EXPECT_EQ(Drain(source),
              (std::vector<Outcome>{Arrival(QXAPI_DEVKIND_CLASS_A, 3),
                                    Removal(QXAPI_DEVKIND_CLASS_A, 2), kAborted}));
    EXPECT_EQ(w32sim::OpenHandleCount(), before + 1) << "one registration, released at destruction";
}

// The stop's flag gives up the identity requests of the run it stops, not
// those of the next: after a new start a driver that answers late is waited
// for, in the start's list and on its arrival.
TEST_F(XpGlobalEventsSim, ANewRunAfterAStopWaitsForADriverThatAnswersLate)
{
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    const std::string listed = PlugLate(XpDeviceClassA, 1, 0xA1);
    EXPECT_EQ(Drain(source),
              (std::vector<Outcome>{Arrival(QXAPI_DEVKIND_CLASS_A, 0xA1), kAborted}));
    ASSERT_EQ(source.Start(), QXAPI_OK);
    PlugLate(XpDeviceClassB, 2, 0xB2);
    Unplug(listed);  // listed by the new run's scan
    EXPECT_EQ(Drain(source),
              (std::vector<Outcome>{Arrival(QXAPI_DEVKIND_CLASS_B, 0xB2),
                                    Removal(QXAPI_DEVKIND_CLASS_A, 0xA1), kAborted}));
}

// Identity blocks are freed on every road: an event that cannot be posted,
// and events still queued when the window ends (LeakSanitizer watches).
TEST_F(XpGlobalEventsSim, EventsLostOrLeftInTheQueueFreeTheirIdentity)
{
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    w32sim::FailCall(w32sim::Call::kPostMessage, ERROR_NOT_ENOUGH_QUOTA);
    Plug(XpDeviceClassA, 1, 1);  // lost
    Plug(XpDeviceClassA, 2, 2);
    Plug(XpDeviceClassB, 3, 3);
    EXPECT_EQ(Next(source), Arrival(QXAPI_DEVKIND_CLASS_A, 2));
    Plug(XpDeviceClassB, 4, 4);
    // The last two events are still queued as the source ends.
}

TEST_F(XpGlobalEventsSim, AStopAfterAnEventReturnsTheEventFirst)
{
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    Plug(XpDeviceClassA, 1, 11);
    EXPECT_EQ(Next(source), Arrival(QXAPI_DEVKIND_CLASS_A, 11))
        << "the notification is handled in the loop";
    Plug(XpDeviceClassB, 2, 22);
    EXPECT_EQ(Drain(source), (std::vector<Outcome>{Arrival(QXAPI_DEVKIND_CLASS_B, 22), kAborted}));
    EXPECT_EQ(Next(source), kAborted);
}

// The source on a thread of its own, as the watcher runs it, while another
// thread plugs and unplugs devices of both classes.
TEST_F(XpGlobalEventsSim, RunsOnItsOwnThreadWhileAnotherPlugsDevices)
{
    RunningSource running;
    std::thread([this] {
        for (int round = 0; round < 3; ++round) {
            const std::string a = Plug(XpDeviceClassA, 10 + round, 100 + round);
            const std::string b = Plug(XpDeviceClassB, 20 + round, 200 + round);
            Unplug(a);
            Unplug(b);
        }
    }).join();
    std::vector<Outcome> expected;
    for (int round = 0; round < 3; ++round) {
        expected.push_back(Arrival(QXAPI_DEVKIND_CLASS_A, 100 + round));
        expected.push_back(Arrival(QXAPI_DEVKIND_CLASS_B, 200 + round));
        expected.push_back(Removal(QXAPI_DEVKIND_CLASS_A, 100 + round));
        expected.push_back(Removal(QXAPI_DEVKIND_CLASS_B, 200 + round));
    }
    expected.push_back(kAborted);
    EXPECT_EQ(running.Finish(), expected);
}

// A driver that never answers the identity request holds the window's thread
// only for a while: its device then counts as one that could not be
// identified, and the devices after it are heard of again.
TEST_F(XpGlobalEventsSim, ADriverThatNeverAnswersIsGivenUpAtTheStart)
{
    const std::string silent = PlugSilent(XpDeviceClassA, 1);
    const std::string good = Plug(XpDeviceClassA, 2, 22);
    XpGlobalEventsWindows source(kShortIdentityTimeoutMs);
    {
        qxtest::Watchdog watchdog("a start beside a silent driver",
                                  [silent] { w32sim::UnplugDevice(silent); });
        ASSERT_EQ(source.Start(), QXAPI_OK);
    }
    EXPECT_FALSE(silent_.AnyPending()) << "given up while its device is still plugged";
    Unplug(silent);  // never listed
    Unplug(good);
    EXPECT_EQ(Drain(source), (std::vector<Outcome>{Removal(QXAPI_DEVKIND_CLASS_A, 22), kAborted}));
}

TEST_F(XpGlobalEventsSim, ADriverThatNeverAnswersIsGivenUpOnItsArrival)
{
    RunningSource running(kShortIdentityTimeoutMs);
    // Returns once the window has dealt with the arrival.
    const std::string silent = PlugSilent(XpDeviceClassA, 1);
    EXPECT_FALSE(silent_.AnyPending()) << "given up while its device is still plugged";
    const std::string good = Plug(XpDeviceClassB, 2, 7);
    Unplug(silent);  // never listed
    Unplug(good);
    EXPECT_EQ(running.Finish(),
              (std::vector<Outcome>{Arrival(QXAPI_DEVKIND_CLASS_B, 7),
                                    Removal(QXAPI_DEVKIND_CLASS_B, 7), kAborted}));
}

// A stop need not wait for a driver that does not answer: it gives up the
// identity request under way, and the loop ends. The driver is given all the
// time it wants, so only the stop can have ended the request.
TEST_F(XpGlobalEventsSim, AStopEndsTheLoopWhileADriverHoldsTheIdentityRequest)
{
    const std::string path = SimulatedInterfacePath(XpDeviceClassA, 1);
    RunningSource running(INFINITE, [path] { w32sim::UnplugDevice(path); });
    qxtest::TestThread plugger("the plug of a silent device",
                               [this] { PlugSilent(XpDeviceClassA, 1); });
    ASSERT_TRUE(silent_.AwaitRequest());
    EXPECT_EQ(running.Finish(), (std::vector<Outcome>{kAborted}));
    plugger.Join();
    EXPECT_FALSE(silent_.AnyPending());
}

// A stop while the start lists the devices gives up the identity request
// under way and those that come after it, which it precedes: the loop ends
// although every driver is silent and is given all the time it wants.
TEST_F(XpGlobalEventsSim, AStopDuringTheStartGivesUpTheRequestsStillToCome)
{
    const std::vector<std::string> paths = {PlugSilent(XpDeviceClassA, 1),
                                            PlugSilent(XpDeviceClassA, 2)};
    XpGlobalEventsWindows source(INFINITE);
    QxStatus started = QXAPI_E_FAILED;
    std::vector<Outcome> seen;
    qxtest::TestThread loop(
        "a start beside silent drivers",
        [&] {
            started = source.Start();
            seen.push_back(Next(source));
        },
        [paths] {
            for (const auto& path : paths) w32sim::UnplugDevice(path);
        });
    ASSERT_TRUE(silent_.AwaitRequest()) << "the first device is asked";
    source.Stop();
    loop.Join();
    EXPECT_EQ(started, QXAPI_OK);
    EXPECT_EQ(seen, (std::vector<Outcome>{kAborted}));
    EXPECT_FALSE(silent_.AnyPending());
}

// A system whose waits fail cannot tell when the identity request ends: the
// request counts as failed, its device as one that could not be identified,
// and the start goes on instead of waiting for a wait that never works.
TEST_F(XpGlobalEventsSim, AStartWhoseWaitsFailListsNothingAndEnds)
{
    const std::string path = Plug(XpDeviceClassA, 1, 7);
    XpGlobalEventsWindows source;
    w32sim::FailCall(w32sim::Call::kWait, ERROR_INVALID_HANDLE, std::numeric_limits<int>::max());
    {
        qxtest::Watchdog watchdog("a start whose waits fail", [] { w32sim::ClearFailures(); });
        ASSERT_EQ(source.Start(), QXAPI_OK);
    }
    w32sim::ClearFailures();
    Unplug(path);  // never listed
    EXPECT_EQ(Drain(source), (std::vector<Outcome>{kAborted}));
}

}  // namespace
