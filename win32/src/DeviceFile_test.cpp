// Simulated devices: how CreateFileA, DeviceIoControl, ReadFile and WriteFile
// reach them, and the SetupAPI view of the registry.
#include <w32sim/devices.h>
#include <w32sim/faults.h>
#include <w32sim/w32sim.h>
#include <setupapi.h>
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kLongWait = std::chrono::seconds(20);
constexpr GUID kClass = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
constexpr GUID kOtherClass = {0x99999999, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
constexpr DWORD kRw = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;
const char kPath[] = "\\\\?\\root#sim#0001#{11111111-2222-3333-0404-050506060707}";

// Keeps the requests a device receives, so that a test completes them when
// it chooses; tells whoever waits when one has come.
class RequestLog {
public:
    w32sim::DeviceHandler Handler()
    {
        return [this](const std::shared_ptr<w32sim::DeviceRequest>& request) {
            std::lock_guard<std::mutex> guard(mutex_);
            requests_.push_back(request);
            arrived_.notify_all();
        };
    }
    std::shared_ptr<w32sim::DeviceRequest> Await(std::size_t index)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, kLongWait, [&] { return requests_.size() > index; }))
            return nullptr;
        return requests_[index];
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::shared_ptr<w32sim::DeviceRequest>> requests_;
};

// Answers every request at once with error and the bytes of reply.
w32sim::DeviceHandler Answer(DWORD error, std::string reply = "")
{
    return [error, reply](const std::shared_ptr<w32sim::DeviceRequest>& request) {
        request->Complete(error, reply.data(), static_cast<DWORD>(reply.size()));
    };
}

w32sim::DeviceSpec Device(std::string path, w32sim::DeviceHandler handler,
                          std::optional<GUID> interfaceClass = kClass)
{
    w32sim::DeviceSpec desc;
    desc.path = std::move(path);
    desc.interfaceClass = interfaceClass;
    desc.handler = std::move(handler);
    return desc;
}

struct Record {
    Record() : overlapped() { overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Record() { CloseHandle(overlapped.hEvent); }
    bool Signalled() const { return WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0; }
    OVERLAPPED overlapped;
};

class SimulatedDevice : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& path : plugged_) w32sim::UnplugDevice(path);
        w32sim::ClearFailures();
    }
    void Plug(const w32sim::DeviceSpec& desc)
    {
        ASSERT_TRUE(w32sim::PlugDevice(desc));
        plugged_.push_back(desc.path);
    }
    HANDLE Open(const char* path, DWORD share = kShared, DWORD flags = 0, DWORD access = kRw)
    {
        return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    }

    std::vector<std::string> plugged_;
};

TEST_F(SimulatedDevice, IsOpenedByItsNameInAnyCaseWhilePlugged)
{
    Plug(Device(kPath, Answer(ERROR_SUCCESS)));
    Plug(Device("\\\\.\\FixedName", Answer(ERROR_SUCCESS), std::nullopt));
    for (const char* name : {kPath, "\\\\?\\ROOT#SIM#0001#{11111111-2222-3333-0404-050506060707}",
                             "\\\\.\\fixedname"}) {
        const HANDLE device = Open(name);
        EXPECT_NE(device, INVALID_HANDLE_VALUE) << name;
        CloseHandle(device);
    }
    EXPECT_FALSE(w32sim::PlugDevice(Device(kPath, nullptr))) << "a second device of one name";
    ASSERT_TRUE(w32sim::UnplugDevice(kPath));
    EXPECT_EQ(Open(kPath), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(w32sim::UnplugDevice(kPath));
    // A name is looked up, never read as a path of this system.
    EXPECT_EQ(Open("/dev/null"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(SimulatedDevice, ShareModesOfOpenHandlesExcludeEachOther)
{
    Plug(Device(kPath, Answer(ERROR_SUCCESS)));
    struct Case {
        DWORD firstShare, secondAccess, secondShare;
        bool opens;
    } cases[] = {
        {kShared, kRw, kShared, true},
        {0, kRw, kShared, false},  // held exclusively
        {kShared, kRw, 0, false},  // would hold exclusively
        {FILE_SHARE_READ, GENERIC_READ, kShared, true},
        {FILE_SHARE_READ, kRw, kShared, false},           // the holder does not share writing
        {kShared, GENERIC_READ, FILE_SHARE_READ, false},  // nor does the newcomer
    };
    for (const Case& c : cases) {
        const HANDLE first = Open(kPath, c.firstShare);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        const HANDLE second = Open(kPath, c.secondShare, 0, c.secondAccess);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.opens)
            << "first share " << c.firstShare << ", second " << c.secondAccess << "/"
            << c.secondShare;
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        else
            CloseHandle(second);
        CloseHandle(first);
    }
    // Closing the holder frees the device.
    const HANDLE again = Open(kPath, 0);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(SimulatedDevice, SynchronousRequestsGetTheDriversAnswer)
{
    Plug(Device(kPath, Answer(ERROR_SUCCESS, "0123456789")));
    Plug(Device("\\\\.\\Failing", Answer(0xE0000006u), std::nullopt));
    const HANDLE device = Open(kPath);
    char out[4] = {};
    DWORD returned = 99;
    ASSERT_TRUE(
        DeviceIoControl(device, 0x222000, nullptr, 0, out, sizeof(out), &returned, nullptr));
    EXPECT_EQ(returned, 4u) << "the reply is cut to the output's capacity";
    EXPECT_EQ(std::string(out, 4), "0123");
    char read[3] = {};
    ASSERT_TRUE(ReadFile(device, read, sizeof(read), &returned, nullptr));
    EXPECT_EQ(std::string(read, returned), "012");
    EXPECT_FALSE(DeviceIoControl(device, 0x222000, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << "no byte count without a record";
    CloseHandle(device);

    const HANDLE failing = Open("\\\\.\\Failing");
    EXPECT_FALSE(
        DeviceIoControl(failing, 0x222000, nullptr, 0, out, sizeof(out), &returned, nullptr));
    EXPECT_EQ(GetLastError(), 0xE0000006u) << "a driver's own status reaches the caller";
    CloseHandle(failing);
}

TEST_F(SimulatedDevice, AccessOfTheHandleBoundsItsRequests)
{
    Plug(Device(kPath, Answer(ERROR_SUCCESS)));
    const HANDLE reader = Open(kPath, kShared, 0, GENERIC_READ);
    DWORD moved = 0;
    EXPECT_FALSE(WriteFile(reader, "x", 1, &moved, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    const DWORD needsWrite = CTL_CODE(0x22u, 1, METHOD_BUFFERED, FILE_WRITE_ACCESS);
    EXPECT_FALSE(DeviceIoControl(reader, needsWrite, nullptr, 0, nullptr, 0, &moved, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DeviceIoControl(reader, CTL_CODE(0x22u, 1, METHOD_BUFFERED, FILE_READ_ACCESS),
                                nullptr, 0, nullptr, 0, &moved, nullptr));
    CloseHandle(reader);
}

TEST_F(SimulatedDevice, AnOverlappedRequestDoneAtOnceStillSignalsItsEvent)
{
    Plug(Device(kPath, Answer(ERROR_SUCCESS, "ab")));
    const HANDLE device = Open(kPath, kShared, FILE_FLAG_OVERLAPPED);
    Record record;
    SetEvent(record.overlapped.hEvent);
    char out[8];
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(device, 1, nullptr, 0, out, sizeof(out), &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER))
        << "an overlapped handle needs a record";
    ASSERT_TRUE(
        DeviceIoControl(device, 1, nullptr, 0, out, sizeof(out), &returned, &record.overlapped));
    EXPECT_TRUE(record.Signalled());
    EXPECT_TRUE(GetOverlappedResult(device, &record.overlapped, &returned, FALSE));
    EXPECT_EQ(returned, 2u);
    CloseHandle(device);
}

TEST_F(SimulatedDevice, APendingRequestCompletesFromAnotherThread)
{
    RequestLog log;
    Plug(Device(kPath, log.Handler()));
    const HANDLE device = Open(kPath, kShared, FILE_FLAG_OVERLAPPED);
    Record record;
    char out[8] = {};
    const char in[] = "in";
    EXPECT_FALSE(DeviceIoControl(device, 0x1234, const_cast<char*>(in), 2, out, sizeof(out),
                                 nullptr, &record.overlapped));
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    DWORD returned = 0;
    EXPECT_FALSE(GetOverlappedResult(device, &record.overlapped, &returned, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    EXPECT_FALSE(record.Signalled());

    auto request = log.Await(0);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Code(), 0x1234u);
    EXPECT_EQ(std::string(request->Input().begin(), request->Input().end()), "in");
    EXPECT_EQ(request->OutputCapacity(), sizeof(out));
    std::thread([request] { EXPECT_TRUE(request->Complete(0xE000000Au, "xyz", 3)); }).join();
    EXPECT_TRUE(record.Signalled());
    EXPECT_FALSE(GetOverlappedResult(device, &record.overlapped, &returned, TRUE));
    EXPECT_EQ(GetLastError(), 0xE000000Au);
    EXPECT_EQ(std::string(out, 3), "xyz") << "a failing request may still return data";
    EXPECT_FALSE(request->Complete(ERROR_SUCCESS)) << "a request ends once";
    CloseHandle(device);
}

TEST_F(SimulatedDevice, ASynchronousCallerWaitsForALateCompletion)
{
    RequestLog log;
    Plug(Device(kPath, log.Handler()));
    const HANDLE device = Open(kPath);
    std::thread driver([&log] {
        auto request = log.Await(0);
        ASSERT_TRUE(request);
        request->Complete(ERROR_SUCCESS, nullptr, 3);
    });
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(device, "abcdef", 6, &written, nullptr));
    driver.join();
    EXPECT_EQ(written, 3u) << "a device may take part of a write";
    auto request = log.Await(0);
    EXPECT_EQ(std::string(request->Input().begin(), request->Input().end()), "abcdef");
    CloseHandle(device);
}

// How a pending request ends without its device: cancelled by its thread, its
// handle closed or its device unplugged. Nothing reaches the caller's buffer
// afterwards.
TEST_F(SimulatedDevice, APendingRequestEndsWithItsHandleOrDevice)
{
    struct Case {
        const char* name;
        void (*end)(HANDLE device);
        DWORD error;
    } cases[] = {
        {"CancelIo", [](HANDLE device) { EXPECT_TRUE(CancelIo(device)); }, ERROR_OPERATION_ABORTED},
        {"CloseHandle", [](HANDLE device) { CloseHandle(device); }, ERROR_OPERATION_ABORTED},
        {"unplug", [](HANDLE) { w32sim::UnplugDevice(kPath); }, ERROR_DEVICE_REMOVED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLog log;
        w32sim::PlugDevice(Device(kPath, log.Handler()));
        const HANDLE device = Open(kPath, kShared, FILE_FLAG_OVERLAPPED);
        Record record;
        char out[4] = {};
        EXPECT_FALSE(
            DeviceIoControl(device, 1, nullptr, 0, out, sizeof(out), nullptr, &record.overlapped));
        auto request = log.Await(0);
        ASSERT_TRUE(request);
        c.end(device);
        EXPECT_TRUE(record.Signalled());
        EXPECT_EQ(record.overlapped.Internal, ULONG_PTR{c.error});
        EXPECT_FALSE(request->Pending());
        EXPECT_FALSE(request->Complete(ERROR_SUCCESS, "late", 4));
        EXPECT_EQ(std::string(out, 4), std::string(4, '\0'));
        CloseHandle(device);
        w32sim::UnplugDevice(kPath);
    }
    EXPECT_EQ(w32sim::OpenHandleCount(), 0u);
}

TEST_F(SimulatedDevice, AfterItsDeviceHasGoneAHandleRefusesRequests)
{
    Plug(Device(kPath, Answer(ERROR_SUCCESS)));
    const HANDLE device = Open(kPath);
    ASSERT_TRUE(w32sim::UnplugDevice(kPath));
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_REMOVED));
    EXPECT_TRUE(CloseHandle(device));
}

TEST_F(SimulatedDevice, CancelIoEndsOnlyTheCallingThreadsRequests)
{
    RequestLog log;
    Plug(Device(kPath, log.Handler()));
    const HANDLE device = Open(kPath, kShared, FILE_FLAG_OVERLAPPED);
    Record record;
    EXPECT_FALSE(DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, nullptr, &record.overlapped));
    std::thread([device] { CancelIo(device); }).join();
    EXPECT_FALSE(record.Signalled());
    EXPECT_TRUE(CancelIo(device));
    EXPECT_TRUE(record.Signalled());
    CloseHandle(device);
}

// A device that takes cancellations itself is told of them, and the request
// goes on until the device ends it.
TEST_F(SimulatedDevice, ADeviceThatTakesCancellationsEndsThemWhenItChooses)
{
    RequestLog log;
    RequestLog cancelled;
    w32sim::DeviceSpec desc = Device(kPath, log.Handler());
    desc.cancelHandler = cancelled.Handler();
    Plug(desc);
    const HANDLE device = Open(kPath, kShared, FILE_FLAG_OVERLAPPED);
    Record record;
    EXPECT_FALSE(DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, nullptr, &record.overlapped));
    EXPECT_TRUE(CancelIo(device));
    ASSERT_EQ(cancelled.Await(0), log.Await(0));
    EXPECT_FALSE(record.Signalled());
    EXPECT_TRUE(log.Await(0)->Complete(ERROR_OPERATION_ABORTED));
    DWORD returned = 0;
    EXPECT_FALSE(GetOverlappedResult(device, &record.overlapped, &returned, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));

    EXPECT_FALSE(DeviceIoControl(device, 2, nullptr, 0, nullptr, 0, nullptr, &record.overlapped));
    CloseHandle(device);
    EXPECT_FALSE(log.Await(1)->Pending()) << "closing the handle still ends it at once";
}

// GetOverlappedResult waits on the record's event, as on the platform, not
// for the request: a wait that fails, or an event set early, leaves the
// request pending and says so.
TEST_F(SimulatedDevice, GetOverlappedResultWaitsOnTheEventNotOnTheRequest)
{
    RequestLog log;
    Plug(Device(kPath, log.Handler()));
    const HANDLE device = Open(kPath, kShared, FILE_FLAG_OVERLAPPED);
    Record record;
    char out[8] = {};
    EXPECT_FALSE(
        DeviceIoControl(device, 1, nullptr, 0, out, sizeof(out), nullptr, &record.overlapped));
    auto request = log.Await(0);
    ASSERT_TRUE(request);
    DWORD returned = 0;
    w32sim::FailCall(w32sim::Call::kWait, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetOverlappedResult(device, &record.overlapped, &returned, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(request->Pending());
    SetEvent(record.overlapped.hEvent);
    EXPECT_FALSE(GetOverlappedResult(device, &record.overlapped, &returned, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    EXPECT_TRUE(request->Pending());

    std::thread completer([request] { EXPECT_TRUE(request->Complete(ERROR_SUCCESS, "ok", 2)); });
    ResetEvent(record.overlapped.hEvent);
    EXPECT_TRUE(GetOverlappedResult(device, &record.overlapped, &returned, TRUE))
        << "the request's end sets the event";
    EXPECT_EQ(returned, 2u);
    completer.join();
    CloseHandle(device);
}

// SetupAPI sees the interfaces of one class present when the set was made,
// in the order in which they were plugged.
class SimulatedRegistry : public SimulatedDevice {
protected:
    std::string PathOf(int n) { return "\\\\?\\root#sim#000" + std::to_string(n) + "#{class}"; }
};

TEST_F(SimulatedRegistry, ASnapshotListsTheClassInPlugOrder)
{
    Plug(Device(PathOf(3), nullptr));
    Plug(Device(PathOf(1), nullptr, kOtherClass));
    Plug(Device(PathOf(2), nullptr));
    Plug(Device("\\\\.\\NoClass", nullptr, std::nullopt));
    const HDEVINFO set =
        SetupDiGetClassDevsA(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    w32sim::UnplugDevice(PathOf(3));
    std::vector<std::string> listed;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = 28;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, i, &data); ++i) {
        EXPECT_TRUE(IsEqualGUID(data.InterfaceClassGuid, kClass));
        char buffer[128];
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
        detail->cbSize = 5;
        ASSERT_TRUE(
            SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof(buffer), nullptr, nullptr));
        listed.push_back(detail->DevicePath);
    }
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(listed, (std::vector<std::string>{PathOf(3), PathOf(2)}))
        << "a snapshot keeps what it saw";
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(w32sim::OpenHandleCount(), 0u);
}

TEST_F(SimulatedRegistry, RecordsMustHaveTheirThirtyTwoBitSizes)
{
    Plug(Device(PathOf(1), nullptr));
    const HDEVINFO set =
        SetupDiGetClassDevsA(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &data));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    data.cbSize = 28;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &data));

    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(required, 4 + PathOf(1).size() + 1);
    std::vector<char> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(*detail);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    detail->cbSize = 5;
    EXPECT_FALSE(
        SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &device));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    device.cbSize = 28;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &device));
    EXPECT_EQ(detail->DevicePath, PathOf(1));
    EXPECT_TRUE(IsEqualGUID(device.ClassGuid, kClass));
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SimulatedRegistry, TheFriendlyNameIsReturnedAsStored)
{
    struct Case {
        std::optional<std::string> name;
        bool terminated;
        DWORD bufferSize;
        DWORD error;         // 0: read
        std::string stored;  // what the buffer receives
    } cases[] = {
        {std::nullopt, true, 256, ERROR_INVALID_DATA, ""},
        {std::string("Quad input"), true, 256, 0, std::string("Quad input\0", 11)},
        {std::string("Quad input"), true, 10, ERROR_INSUFFICIENT_BUFFER, ""},
        {std::string("Quad input"), false, 10, 0, "Quad input"},
    };
    for (const Case& c : cases) {
        w32sim::DeviceSpec desc = Device(PathOf(1), nullptr);
        desc.friendlyName = c.name;
        desc.friendlyNameTerminated = c.terminated;
        ASSERT_TRUE(w32sim::PlugDevice(desc));
        const HDEVINFO set =
            SetupDiGetClassDevsA(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = 28;
        SP_DEVINFO_DATA device{};
        device.cbSize = 28;
        char buffer[128];
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
        detail->cbSize = 5;
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &data));
        ASSERT_TRUE(
            SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof(buffer), nullptr, &device));
        std::vector<BYTE> name(c.bufferSize, 0xCC);
        DWORD type = 0, required = 0;
        const BOOL read = SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, &type,
                                                            name.data(), c.bufferSize, &required);
        EXPECT_EQ(read ? 0 : GetLastError(), c.error);
        if (read) {
            EXPECT_EQ(type, REG_SZ);
            EXPECT_EQ(std::string(name.begin(), name.begin() + required), c.stored);
        }
        SetupDiDestroyDeviceInfoList(set);
        w32sim::UnplugDevice(PathOf(1));
    }
}

TEST(InjectedFailures, FailTheirCallsTheNumberOfTimesAsked)
{
    w32sim::FailCall(w32sim::Call::kCreateEvent, ERROR_NO_SYSTEM_RESOURCES, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_SYSTEM_RESOURCES));
    }
    const HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    w32sim::FailCall(w32sim::Call::kWait, ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    w32sim::FailCall(w32sim::Call::kWait, ERROR_INVALID_HANDLE);
    w32sim::ClearFailures();
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

}  // namespace
