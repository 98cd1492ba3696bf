// Driver objects on the stand-in's simulated devices and a pseudo-terminal.
#include "xp/windows/XpDriverWindows.h"

#include "testing/SimulatedDevices.h"
#include "testing/Watchdog.h"

#include <w32sim/devices.h>
#include <w32sim/faults.h>
#include <w32sim/w32sim.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The limit on every wait in HeldDevice, so that a driver call which never ends fails the test
// instead of hanging it; Await and AwaitCancelled return null once it passes.
constexpr auto kLongWait = std::chrono::seconds(20);
// Each of its eight bytes differs, so Identity would give a different number if it put the reply
// bytes together in the wrong order.
constexpr uint64_t kIdentity = 0x1122334455667788ull;

// A device whose requests wait in a list until the test ends them. One that
// finishes cancelled requests itself lists them again when they are
// cancelled, and leaves them pending until the test ends them too.
class HeldDevice {
public:
    // The handler captures this, so the object must outlive every request to its path; the tests
    // declare it before their driver objects, so the drivers close their handles before the
    // destructor unplugs the path.
    explicit HeldDevice(std::string path, bool finishesCancelled = false) : path_(std::move(path))
    {
        w32sim::DeviceSpec desc;
        desc.path = path_;
        // Each request is listed and waiters are woken before any answer is given, so Await sees
        // requests answered within the call too. After AnswerAtOnce, the handler completes the
        // request itself with answer_ and the four bytes of "done", and the driver never sees it
        // pending.
        desc.handler = [this](const std::shared_ptr<w32sim::DeviceRequest>& request) {
            std::lock_guard<std::mutex> guard(mutex_);
            requests_.push_back(request);
            arrived_.notify_all();
            if (answerAtOnce_) request->Complete(answer_, "done", 4);
        };
        // A cancel handler is installed only on request. It lists the request and does not
        // complete it, so a cancelled request stays pending until the test completes it.
        if (finishesCancelled) {
            desc.cancelHandler = [this](const std::shared_ptr<w32sim::DeviceRequest>& request) {
                std::lock_guard<std::mutex> guard(mutex_);
                cancelled_.push_back(request);
                arrived_.notify_all();
            };
        }
        // A failed plug is reported but the object is still built; a later Await then returns null
        // once kLongWait has passed.
        EXPECT_TRUE(w32sim::PlugDevice(desc));
    }
    ~HeldDevice() { w32sim::UnplugDevice(path_); }

    // From now on each request is answered within the call.
    void AnswerAtOnce(DWORD error)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        answerAtOnce_ = true;
        answer_ = error;
    }
    // The index counts every request since construction, including those answered at once.
    // Requests stay in the list, so the same one can be fetched again after the call has ended, as
    // the cancel tests do.
    std::shared_ptr<w32sim::DeviceRequest> Await(std::size_t index)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, kLongWait, [&] { return requests_.size() > index; }))
            return nullptr;
        return requests_[index];
    }
    // The first request cancelled, once it has been; null if none was.
    std::shared_ptr<w32sim::DeviceRequest> AwaitCancelled()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, kLongWait, [&] { return !cancelled_.empty(); }))
            return nullptr;
        return cancelled_.front();
    }
    // The number of requests that reached the device, whether or not they were answered.
    std::size_t Count()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_.size();
    }
    const std::string& Path() const { return path_; }

private:
    const std::string path_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::shared_ptr<w32sim::DeviceRequest>> requests_;
    std::vector<std::shared_ptr<w32sim::DeviceRequest>> cancelled_;
    bool answerAtOnce_ = false;
    DWORD answer_ = ERROR_SUCCESS;
};

// plugged_ keeps every path plugged through Plug, so that TearDown unplugs them even when an
// ASSERT ends a test halfway.
class XpDriverSim : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& path : plugged_) w32sim::UnplugDevice(path);
        // Clears the failures set by FailCall, so that none carries over into the next test.
        w32sim::ClearFailures();
    }
    // Plugs an identity device at the simulated interface path for number in deviceClass, and
    // records the path for TearDown.
    std::string Plug(const XpDeviceClass& deviceClass, int number, uint64_t identity,
                     std::optional<std::string> friendlyName = std::nullopt)
    {
        const std::string path = SimulatedInterfacePath(deviceClass, number);
        EXPECT_TRUE(PlugIdentityDevice(deviceClass, path, identity, std::move(friendlyName)));
        plugged_.push_back(path);
        return path;
    }
    // Reads the identity through IoCtl and checks that the reply has its full size, with no input
    // and no driver status.
    static uint64_t Identity(IXpDriver& driver, unsigned code)
    {
        unsigned char reply[QXAPI_IDENTITY_REPLY_SIZE] = {};
        int length = sizeof(reply);
        EXPECT_EQ(driver.IoCtl(code, nullptr, 0, reply, &length, nullptr, nullptr), QXAPI_OK);
        EXPECT_EQ(length, QXAPI_IDENTITY_REPLY_SIZE);
        uint64_t identity = 0;
        // The byte at QXAPI_IDENTITY_OFFSET + 7 goes in first and ends up most significant, so the
        // reply is read as little-endian. For example, the bytes 0x88, 0x77, … 0x11 from the
        // offset onward give kIdentity.
        for (int i = 7; i >= 0; --i) identity = identity << 8 | reply[QXAPI_IDENTITY_OFFSET + i];
        return identity;
    }

    std::vector<std::string> plugged_;
};

// Indexes count only the interfaces of the object's own class, in the order they were plugged: a0
// is 0 and a1 is 1, and b0 is skipped for class A.
TEST_F(XpDriverSim, OpenByIndexCountsThePresentInterfacesOfItsClass)
{
    const std::string a0 = Plug(XpDeviceClassA, 10, 100);
    const std::string b0 = Plug(XpDeviceClassB, 20, 200);
    const std::string a1 = Plug(XpDeviceClassA, 11, 101);
    XpDriverWindows classA(XpDeviceClassA);
    std::string path;
    // A shared open that also hands back the path it found.
    ASSERT_EQ(classA.OpenByIndex(1, false, true, nullptr, &path), QXAPI_OK);
    EXPECT_EQ(path, a1);
    EXPECT_EQ(Identity(classA, QXAPI_IOCTL_IDENTITY_A), 101u);
    ASSERT_EQ(classA.OpenByIndex(0, false, true, nullptr, nullptr), QXAPI_OK);
    EXPECT_EQ(Identity(classA, QXAPI_IOCTL_IDENTITY_A), 100u);
    // There is no third class-A interface. The failed open also closes the handle from the open
    // before it, which the IoCtl below and the handle count at the end both check.
    EXPECT_EQ(classA.OpenByIndex(2, false, true, nullptr, &path), QXAPI_E_NOT_FOUND);
    int length = 0;
    EXPECT_EQ(classA.IoCtl(QXAPI_IOCTL_IDENTITY_A, nullptr, 0, nullptr, &length, nullptr, nullptr),
              QXAPI_E_IO_FAILED)
        << "a failed open leaves the object closed";

    XpDriverWindows classB(XpDeviceClassB);
    ASSERT_EQ(classB.OpenByIndex(0, false, true, nullptr, &path), QXAPI_OK);
    EXPECT_EQ(path, b0);
    EXPECT_EQ(Identity(classB, QXAPI_IOCTL_IDENTITY_B), 200u);
    // Only classB's handle is left: classA was closed by its failed open.
    EXPECT_EQ(w32sim::OpenHandleCount(), 1u)
        << "every snapshot and the earlier handles were released";
}

// When a prefix is given, it is compared case-sensitively against the start of the interface's
// friendly name.
TEST_F(XpDriverSim, TheFriendlyNameMustBeginWithThePrefix)
{
    // 256 characters fill the name buffer with no terminator. longer is one character more, so a
    // prefix built from it cannot match.
    const std::string unterminated(256, 'N');
    const std::string longer = unterminated + "N";
    struct Case {
        std::optional<std::string> name;
        bool terminated;
        const char* prefix;
        QxStatus status;
    } cases[] = {
        {std::nullopt, true, nullptr, QXAPI_OK},
        {std::nullopt, true, "", QXAPI_E_NOT_FOUND},
        {std::string("Quad SDI 2"), true, "", QXAPI_OK},
        {std::string("Quad SDI 2"), true, "Quad", QXAPI_OK},
        {std::string("Quad SDI 2"), true, "quad", QXAPI_E_NOT_FOUND},
        {std::string("Quad SDI 2"), true, "Quad SDI 2 and more", QXAPI_E_NOT_FOUND},
        {std::string(300, 'N'), true, "N", QXAPI_E_NOT_FOUND},  // longer than its buffer
        // A name that fills its buffer without a terminator.
        {unterminated, false, "NNNN", QXAPI_OK},
        {unterminated, false, unterminated.c_str(), QXAPI_OK},
        {unterminated, false, longer.c_str(), QXAPI_E_NOT_FOUND},
    };
    // Each case plugs its own device at the same path and removes it again, so index 0 is always
    // this case's device.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix ? c.prefix : "(no prefix)");
        w32sim::DeviceSpec desc;
        desc.path = SimulatedInterfacePath(XpDeviceClassA, 1);
        desc.interfaceClass = *XpDeviceClassA.classGuid;
        desc.friendlyName = c.name;
        desc.friendlyNameTerminated = c.terminated;
        ASSERT_TRUE(w32sim::PlugDevice(desc));
        XpDriverWindows driver(XpDeviceClassA);
        // A null prefix accepts any device, even one without a name. An empty prefix still needs a
        // name to be there. A 300-character name that does not fit its buffer matches no prefix.
        EXPECT_EQ(driver.OpenByIndex(0, false, true, c.prefix, nullptr), c.status);
        driver.Close();
        w32sim::UnplugDevice(desc.path);
    }
}

// shared=false asks for exclusive use, and this open is refused while another object holds the
// device.
TEST_F(XpDriverSim, ADeviceHeldExclusivelyIsUnavailableWithItsPathStored)
{
    const std::string path = Plug(XpDeviceClassA, 1, kIdentity);
    XpDriverWindows holder(XpDeviceClassA);
    // This open holds the device exclusively.
    ASSERT_EQ(holder.OpenByIndex(0, false, false, nullptr, nullptr), QXAPI_OK);
    XpDriverWindows other(XpDeviceClassA);
    std::string found;
    // The found path is handed back and stored even though the open fails, so that GetPath reports
    // it.
    EXPECT_EQ(other.OpenByIndex(0, false, true, nullptr, &found), QXAPI_E_UNAVAILABLE);
    EXPECT_EQ(found, path);
    char stored[256];
    other.GetPath(stored);
    EXPECT_EQ(stored, path);
    // An open by path is refused the same way.
    EXPECT_EQ(other.OpenByPath(path.c_str(), false), QXAPI_E_UNAVAILABLE);
    holder.Close();
    // Once the holder has closed, an exclusive open succeeds.
    EXPECT_EQ(other.OpenByIndex(0, false, false, nullptr, nullptr), QXAPI_OK);
    // The roles are now swapped: other is the exclusive holder.
    EXPECT_EQ(holder.OpenByPath(path.c_str(), false), QXAPI_E_UNAVAILABLE)
        << "a shared open is refused by an exclusive holder too";
}

// The found path must fit path_ together with its terminator, so 256 characters is one too many.
TEST_F(XpDriverSim, AFoundPathOfTwoHundredFiftySixCharactersIsTooLong)
{
    std::string path = SimulatedInterfacePath(XpDeviceClassA, 1);
    // The interface path is padded with 'p' to exactly 256 characters.
    path += std::string(256 - path.size(), 'p');
    ASSERT_TRUE(PlugIdentityDevice(XpDeviceClassA, path, kIdentity));
    plugged_.push_back(path);
    XpDriverWindows driver(XpDeviceClassA);
    std::string found = "untouched";
    // The path is too long to store, so it is not handed back either.
    EXPECT_EQ(driver.OpenByIndex(0, false, true, nullptr, &found), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_EQ(found, "untouched");
    EXPECT_EQ(driver.OpenByPath(path.c_str(), false), QXAPI_E_BUF_TOO_SMALL);
}

// With a null output, the request offers the driver zero bytes.
TEST_F(XpDriverSim, IoCtlWithoutOutputOffersNoRoomAndReportsNone)
{
    Plug(XpDeviceClassA, 1, kIdentity);
    XpDriverWindows driver(XpDeviceClassA);
    ASSERT_EQ(driver.OpenByIndex(0, false, true, nullptr, nullptr), QXAPI_OK);
    // The -5 is never read; the call writes 0 into length.
    int length = -5;  // not read without an output
    EXPECT_EQ(driver.IoCtl(QXAPI_IOCTL_IDENTITY_A, nullptr, 0, nullptr, &length, nullptr, nullptr),
              QXAPI_OK);
    EXPECT_EQ(length, 0);
}

// How a failed request maps to a status, synchronous or overlapped, failed
// within the call or after going pending. The raw status reaches the caller
// only when it is the driver's own.
TEST_F(XpDriverSim, AFailedRequestGivesItsStatus)
{
    // atOnce is the status when the driver fails the request within the call, and afterPending is
    // the status when it fails the request after it has gone pending. raw is what driverStatus
    // receives, and it stays 0 for the system errors. Only an abort is told apart: it gives
    // QXAPI_E_IO_FAILED at once, but QXAPI_E_ABORTED after pending.
    struct Case {
        DWORD error;
        QxStatus atOnce;
        QxStatus afterPending;
        unsigned raw;
    } cases[] = {
        {0xE0000006u, QXAPI_E_NOT_FOUND, QXAPI_E_NOT_FOUND, 0xE0000006u},
        {0xE000000Fu, QXAPI_E_EXISTS, QXAPI_E_EXISTS, 0xE000000Fu},
        {0xE0000042u, QXAPI_E_DRIVER_UNKNOWN, QXAPI_E_DRIVER_UNKNOWN, 0xE0000042u},
        {ERROR_NO_SYSTEM_RESOURCES, QXAPI_E_NO_RESOURCES, QXAPI_E_NO_RESOURCES, 0},
        {ERROR_OPERATION_ABORTED, QXAPI_E_IO_FAILED, QXAPI_E_ABORTED, 0},
        {ERROR_GEN_FAILURE, QXAPI_E_IO_FAILED, QXAPI_E_IO_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // A fresh device for each case, so that Await(0) is this case's first request.
        HeldDevice device("\\\\.\\QxHeld");
        XpDriverWindows synchronous(XpDeviceClassA);
        XpDriverWindows overlapped(XpDeviceClassA);
        ASSERT_EQ(synchronous.OpenByPath(device.Path().c_str(), false), QXAPI_OK);
        ASSERT_EQ(overlapped.OpenByPath(device.Path().c_str(), true), QXAPI_OK);
        char out[8];
        int length = sizeof(out);
        unsigned raw = 1;
        // Fails the first request only after it has arrived, so the overlapped call is already
        // waiting on it.
        std::thread driver([&] {
            if (auto request = device.Await(0)) request->Complete(c.error);
        });
        EXPECT_EQ(overlapped.IoCtl(7, nullptr, 0, out, &length, &raw, nullptr), c.afterPending);
        driver.join();
        EXPECT_EQ(raw, c.raw);
        // A failure writes nothing into length.
        EXPECT_EQ(length, int(sizeof(out))) << "a failure leaves the length alone";
        // From here on both handles get the failure within the call, before anything goes pending.
        device.AnswerAtOnce(c.error);
        for (XpDriverWindows* object : {&synchronous, &overlapped}) {
            raw = 1;
            EXPECT_EQ(object->IoCtl(7, nullptr, 0, out, &length, &raw, nullptr), c.atOnce);
            EXPECT_EQ(raw, c.raw);
        }
    }
}

TEST_F(XpDriverSim, AnOverlappedRequestWaitsForItsDriver)
{
    HeldDevice device("\\\\.\\QxHeld");
    XpDriverWindows driver(XpDeviceClassA);
    ASSERT_EQ(driver.OpenByPath(device.Path().c_str(), true), QXAPI_OK);
    // Completes the request with five bytes once it is pending, from another thread.
    std::thread completer([&device] {
        if (auto request = device.Await(0)) request->Complete(ERROR_SUCCESS, "reply", 5);
    });
    char out[16] = {};
    int length = sizeof(out);
    unsigned raw = 1;
    // An overlapped call with input waits for the completion and copies out what the driver
    // answered.
    EXPECT_EQ(driver.IoCtl(7, "in", 2, out, &length, &raw, nullptr), QXAPI_OK);
    completer.join();
    EXPECT_EQ(length, 5);
    // The driver status is set to 0 on success.
    EXPECT_EQ(raw, 0u);
    EXPECT_STREQ(out, "reply");
}

// A cancel flag set by another thread, or set before the call, ends a request
// that the driver leaves pending; one that completed at once keeps its result.
TEST_F(XpDriverSim, TheCancelFlagEndsAPendingRequest)
{
    HeldDevice device("\\\\.\\QxHeld");
    XpDriverWindows driver(XpDeviceClassA);
    ASSERT_EQ(driver.OpenByPath(device.Path().c_str(), true), QXAPI_OK);
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // The flag is set only once the request has reached the device, so the driver call is
        // already waiting on it.
        if (device.Await(0)) cancel.store(true);
    });
    char out[8] = {};
    int length = sizeof(out);
    EXPECT_EQ(driver.IoCtl(7, nullptr, 0, out, &length, nullptr, &cancel), QXAPI_E_ABORTED);
    canceller.join();
    // Complete returns false because the request had already ended. Nothing is copied into out.
    EXPECT_FALSE(device.Await(0)->Complete(ERROR_SUCCESS, "late", 4));
    EXPECT_EQ(out[0], 0);

    // The flag is still set from the first call.
    EXPECT_EQ(driver.IoCtl(7, nullptr, 0, out, &length, nullptr, &cancel), QXAPI_E_ABORTED)
        << "a flag already set cancels before the first wait";
    // A request answered within the call keeps its result even though the flag is set, and length
    // becomes 4 from "done".
    device.AnswerAtOnce(ERROR_SUCCESS);
    EXPECT_EQ(driver.IoCtl(7, nullptr, 0, out, &length, nullptr, &cancel), QXAPI_OK);
    EXPECT_EQ(length, 4);
}

// A time limit ends a request that the driver leaves pending, as the cancel
// flag does, without a flag; one answered within its time keeps its result.
TEST_F(XpDriverSim, ATimeLimitEndsARequestThatItsDriverLeavesPending)
{
    HeldDevice device("\\\\.\\QxHeld");
    XpDriverWindows driver(XpDeviceClassA);
    ASSERT_EQ(driver.OpenByPath(device.Path().c_str(), true), QXAPI_OK);
    char out[8] = {};
    int length = sizeof(out);
    {
        // The call must return QXAPI_E_ABORTED once its 50 ms limit has passed, without a cancel
        // flag; the watchdog holds the lambda that completes the first request.
        qxtest::Watchdog watchdog("a request past its time limit", [&device] {
            if (auto request = device.Await(0)) request->Complete(ERROR_SUCCESS, "late", 4);
        });
        EXPECT_EQ(driver.IoCtlWithin(7, nullptr, 0, out, &length, nullptr, nullptr, 50),
                  QXAPI_E_ABORTED);
    }
    // The request ended with the call, so a later completion is refused and out stays untouched.
    EXPECT_FALSE(device.Await(0)->Complete(ERROR_SUCCESS, "late", 4)) << "no longer pending";
    EXPECT_EQ(out[0], 0);

    // The new request is number 1, because the one given up is still listed.
    std::thread completer([&device] {
        if (auto request = device.Await(1)) request->Complete(ERROR_SUCCESS, "done", 4);
    });
    // The request is answered well within this limit, so it keeps its result.
    EXPECT_EQ(driver.IoCtlWithin(7, nullptr, 0, out, &length, nullptr, nullptr, qxtest::kHangMs),
              QXAPI_OK);
    completer.join();
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(out, "done");
}

// With CreateEvent failing, the overlapped request is never issued: the call reports the resource
// error, and the device counts no request.
TEST_F(XpDriverSim, AnOverlappedRequestWithoutAnEventIsNotSent)
{
    HeldDevice device("\\\\.\\QxHeld");
    XpDriverWindows driver(XpDeviceClassA);
    ASSERT_EQ(driver.OpenByPath(device.Path().c_str(), true), QXAPI_OK);
    w32sim::FailCall(w32sim::Call::kCreateEvent, ERROR_NO_SYSTEM_RESOURCES);
    int length = 0;
    EXPECT_EQ(driver.IoCtl(7, nullptr, 0, nullptr, &length, nullptr, nullptr),
              QXAPI_E_NO_RESOURCES);
    EXPECT_EQ(device.Count(), 0u);
}

// When the wait on its event fails, the call must still end the request before it returns, and it
// leaves out unwritten.
TEST_F(XpDriverSim, AFailedWaitEndsTheRequestBeforeReturning)
{
    HeldDevice device("\\\\.\\QxHeld");
    XpDriverWindows driver(XpDeviceClassA);
    ASSERT_EQ(driver.OpenByPath(device.Path().c_str(), true), QXAPI_OK);
    w32sim::FailCall(w32sim::Call::kWait, ERROR_INVALID_HANDLE);
    char out[8] = {};
    int length = sizeof(out);
    EXPECT_EQ(driver.IoCtl(7, nullptr, 0, out, &length, nullptr, nullptr), QXAPI_E_IO_FAILED);
    auto request = device.Await(0);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->Pending()) << "the request must not outlive the call";
    EXPECT_FALSE(request->Complete(ERROR_SUCCESS, "late", 4));
    EXPECT_EQ(out[0], 0);
}

// Waiting for the end of a request given up is no wait on its event, which
// can fail as the first wait did: the call still returns only once its
// driver has finished the cancelled request, however late that comes.
TEST_F(XpDriverSim, ARequestGivenUpEndsBeforeTheCallReturnsThoughEveryWaitFails)
{
    // With true, this device finishes cancelled requests only when the test completes them.
    HeldDevice device("\\\\.\\QxHeld", true);
    XpDriverWindows driver(XpDeviceClassA);
    ASSERT_EQ(driver.OpenByPath(device.Path().c_str(), true), QXAPI_OK);
    w32sim::FailCall(w32sim::Call::kWait, ERROR_INVALID_HANDLE, 1000);
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    // The driver finishes the cancelled request once the call has had ample
    // time to return early, which it must not do.
    std::thread driverSide([&] {
        // The call below cancels its request after the failed waits, and the cancel handler lists
        // that request here.
        auto cancelled = device.AwaitCancelled();
        ASSERT_TRUE(cancelled);
        std::unique_lock<std::mutex> lock(mutex);
        // The driver side waits up to 500 ms. If the call returns within that time, the request is
        // never completed, and the Pending check below fails.
        if (!changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return returned; }))
            cancelled->Complete(ERROR_OPERATION_ABORTED);
    });
    char out[8] = {};
    int length = sizeof(out);
    // Returns only once the cancelled request has been completed, despite every failed wait.
    EXPECT_EQ(driver.IoCtl(7, nullptr, 0, out, &length, nullptr, nullptr), QXAPI_E_IO_FAILED);
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    changed.notify_all();
    driverSide.join();
    auto request = device.Await(0);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->Pending()) << "the request must not outlive the call";
}

// A driver that takes at most three bytes of a write, or none, and reads out
// what it was given.
w32sim::DeviceHandler Stream(std::string* taken, DWORD most)
{
    // A write takes at most `most` bytes of its input each time. A read answers with all the bytes
    // taken so far.
    return [taken, most](const std::shared_ptr<w32sim::DeviceRequest>& request) {
        if (request->GetKind() == w32sim::DeviceRequest::Kind::kWrite) {
            // For example, with most = 3 and eight bytes to write, the write is taken as 3, then
            // 3, then 2 bytes over successive requests.
            const DWORD n = std::min<DWORD>(most, static_cast<DWORD>(request->Input().size()));
            taken->append(request->Input().begin(), request->Input().begin() + n);
            request->Complete(ERROR_SUCCESS, nullptr, n);
        } else {
            request->Complete(ERROR_SUCCESS, taken->data(), static_cast<DWORD>(taken->size()));
        }
    };
}

TEST_F(XpDriverSim, ReadAndWriteWorkOnEitherKindOfHandle)
{
    // The same sequence runs on a synchronous handle and on an overlapped one.
    for (bool overlapped : {false, true}) {
        SCOPED_TRACE(overlapped ? "overlapped" : "synchronous");
        std::string taken;
        w32sim::DeviceSpec desc;
        desc.path = "\\\\.\\QxStream";
        desc.handler = Stream(&taken, 3);
        ASSERT_TRUE(w32sim::PlugDevice(desc));
        XpDriverWindows driver(XpDeviceClassA);
        ASSERT_EQ(driver.OpenByPath(desc.path.c_str(), overlapped), QXAPI_OK);
        // Write repeats until all eight bytes have been taken, three at most per request.
        EXPECT_EQ(driver.Write("abcdefgh", 8), QXAPI_OK) << "written three bytes at a time";
        EXPECT_EQ(taken, "abcdefgh");
        char buf[16] = {};
        int read = 0;
        // The device answers with all eight bytes, but the read gets only the five it asked for.
        EXPECT_EQ(driver.Read(buf, 5, &read), QXAPI_OK);
        EXPECT_EQ(std::string(buf, read), "abcde");
        driver.Close();
        w32sim::UnplugDevice(desc.path);
    }
}

TEST_F(XpDriverSim, AWriteThatTakesNothingFails)
{
    std::string taken;
    w32sim::DeviceSpec desc;
    desc.path = "\\\\.\\QxStuck";
    // With most = 0 every write takes no bytes at all, and Write reports failure instead of
    // repeating.
    desc.handler = Stream(&taken, 0);
    ASSERT_TRUE(w32sim::PlugDevice(desc));
    plugged_.push_back(desc.path);
    XpDriverWindows driver(XpDeviceClassA);
    ASSERT_EQ(driver.OpenByPath(desc.path.c_str(), false), QXAPI_OK);
    EXPECT_EQ(driver.Write("abc", 3), QXAPI_E_FAILED);
}

TEST_F(XpDriverSim, ACloneHasAHandleOfItsOwn)
{
    Plug(XpDeviceClassB, 1, kIdentity);
    XpDriverWindows driver(XpDeviceClassB);
    ASSERT_EQ(driver.OpenByIndex(0, false, true, nullptr, nullptr), QXAPI_OK);
    // The clone opens its own overlapped handle on the stored path, so it still works after the
    // original is closed.
    std::unique_ptr<IXpDriver> clone(driver.Clone(true));
    driver.Close();
    EXPECT_EQ(Identity(*clone, QXAPI_IOCTL_IDENTITY_B), kIdentity);
    char path[256];
    clone->GetPath(path);
    EXPECT_EQ(path, SimulatedInterfacePath(XpDeviceClassB, 1));
}

// A serial port on one end of a pseudo-terminal; the test holds the other.
class XpSerialSim : public ::testing::Test {
protected:
    // COM7 is mapped onto the slave end of a fresh pseudo-terminal; the test reads and writes
    // through the master end.
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        w32sim::MapSerialPort("COM7", ttyname(slave_));
    }
    void TearDown() override
    {
        // An empty target removes the mapping before the descriptors are closed.
        w32sim::MapSerialPort("COM7", "");
        w32sim::ClearFailures();
        close(master_);
        close(slave_);
    }
    // Waits until the port's side has bytes to read.
    bool AwaitInput()
    {
        // Waits up to 20 seconds for input on the port's side.
        pollfd entry{slave_, POLLIN, 0};
        return poll(&entry, 1, 20000) == 1;
    }

    int master_ = -1;
    int slave_ = -1;
};

TEST_F(XpSerialSim, APortIsSetTo115200EightNoneOne)
{
    XpDriverWindows port(XpDeviceClassA);
    ASSERT_EQ(port.OpenSerial("COM7"), QXAPI_OK);
    termios settings{};
    ASSERT_EQ(tcgetattr(slave_, &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), speed_t(B115200));
    EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB), 0u);

    char buf[8];
    int read = -1;
    // With nothing received, Read returns at once with zero bytes instead of waiting.
    EXPECT_EQ(port.Read(buf, sizeof(buf), &read), QXAPI_OK) << "nothing received: at once";
    EXPECT_EQ(read, 0);
    ASSERT_EQ(port.Write("hello", 5), QXAPI_OK);
    char echoed[5];
    ASSERT_EQ(::read(master_, echoed, 5), 5);
    EXPECT_EQ(std::string(echoed, 5), "hello");
    ASSERT_EQ(::write(master_, "abc", 3), 3);
    ASSERT_TRUE(AwaitInput());
    EXPECT_EQ(port.Read(buf, sizeof(buf), &read), QXAPI_OK);
    EXPECT_EQ(std::string(buf, read), "abc");

    XpDriverWindows other(XpDeviceClassA);
    // The same port in its other written form and in lower case is refused while another object
    // has it open.
    EXPECT_EQ(other.OpenSerial("\\\\.\\com7"), QXAPI_E_UNAVAILABLE) << "a port has one user";
    port.Close();
    EXPECT_EQ(other.OpenSerial("\\\\.\\com7"), QXAPI_OK);
}

// Every setting of the port, read back as the port has it: the lines, flow
// control, the Xon/Xoff limits and the event mask, and the members that are
// kept as the port had them. What the port keeps from one handle to the
// next (in its terminal) is set the other way first.
TEST_F(XpSerialSim, EverySettingIsWrittenAndTheRestKept)
{
    // Opens the port directly, without the driver object, and sets flags in the terminal. The
    // check below can then tell which members OpenSerial writes and which it keeps.
    const HANDLE handle = CreateFileA("COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DCB before{};
    before.DCBlength = sizeof(before);
    ASSERT_TRUE(GetCommState(handle, &before));
    before.fOutX = 1;
    before.fInX = 1;
    before.fOutxCtsFlow = 1;
    before.XonChar = 0x21;
    before.XoffChar = 0x22;
    ASSERT_TRUE(SetCommState(handle, &before));
    CloseHandle(handle);

    XpDriverWindows port(XpDeviceClassA);
    ASSERT_EQ(port.OpenSerial("COM7"), QXAPI_OK);
    DCB dcb{};
    DWORD mask = 0;
    // Reads the port's settings while the driver object holds it open.
    ASSERT_TRUE(w32sim::SerialPortSettings("COM7", &dcb, &mask));
    EXPECT_EQ(dcb.BaudRate, DWORD(CBR_115200));
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 1u);
    EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
    EXPECT_EQ(dcb.fDtrControl, DWORD(DTR_CONTROL_ENABLE));
    // The Xon/Xoff flags set above are switched off again by OpenSerial.
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_EQ(dcb.fRtsControl, DWORD(RTS_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fAbortOnError, 0u);
    EXPECT_EQ(dcb.XonLim, 2048);
    EXPECT_EQ(dcb.XoffLim, 1024);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(mask, DWORD(EV_RXCHAR));
    // CTS flow and the Xon/Xoff characters are left as they were set above.
    EXPECT_EQ(dcb.fOutxCtsFlow, 1u) << "kept as the port had it";
    EXPECT_EQ(dcb.XonChar, 0x21);
    EXPECT_EQ(dcb.XoffChar, 0x22);
    port.Close();
    // Settings can be read only while the port is open.
    EXPECT_FALSE(w32sim::SerialPortSettings("COM7", &dcb, &mask)) << "no longer open";
}

TEST_F(XpSerialSim, SettingsThatCannotBeReadAreNotWritten)
{
    termios before{};
    ASSERT_EQ(tcgetattr(slave_, &before), 0);
    XpDriverWindows port(XpDeviceClassA);
    // With GetCommState failing, OpenSerial fails with QXAPI_E_FAILED and writes no settings, so
    // the terminal's speed stays as it was.
    w32sim::FailCall(w32sim::Call::kGetCommState, ERROR_GEN_FAILURE);
    EXPECT_EQ(port.OpenSerial("COM7"), QXAPI_E_FAILED);
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    // The failed open closed the port, so opening it again succeeds.
    EXPECT_EQ(port.OpenSerial("COM7"), QXAPI_OK) << "the failed open closed the port again";
}

}  // namespace
