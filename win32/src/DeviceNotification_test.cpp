// What only the stand-in shows of windows: device-change notifications as a
// simulated device comes and goes, and windows ending with their thread.
#include <w32sim/devices.h>
#include <w32sim/w32sim.h>
#include <windows.h>
#include <commctrl.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr GUID kClass = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
constexpr GUID kOtherClass = {0x99999999, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
constexpr UINT kStop = WM_USER + 1;

// One notification as the window procedure saw it.
struct Notice {
    WPARAM event;
    DWORD deviceType;
    std::wstring name;
};

struct Log {
    std::vector<Notice> notices;
    std::atomic<int> handled{0};
};

LRESULT CALLBACK Collect(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                         DWORD_PTR data)
{
    auto* log = reinterpret_cast<Log*>(data);
    if (message == WM_DEVICECHANGE) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        Notice notice{wParam, header->dbch_devicetype, L""};
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
            notice.name =
                reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)->dbcc_name;
        log->notices.push_back(notice);
        ++log->handled;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A window on a thread of its own that runs its message loop until told to
// stop, registered for the notifications of a class or of all of them.
class ListeningWindow {
public:
    ListeningWindow(bool allClasses, bool registered = true)
    {
        std::promise<void> ready;
        thread_ = std::thread([this, allClasses, registered, &ready] {
            window_ = CreateWindowExA(0, "Static", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                      nullptr, nullptr);
            SetWindowSubclass(window_, Collect, 0, reinterpret_cast<DWORD_PTR>(&log_));
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof(filter);
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = kClass;
            if (registered) {
                registration_ = RegisterDeviceNotificationW(
                    window_, &filter, allClasses ? DEVICE_NOTIFY_ALL_INTERFACE_CLASSES : 0);
            }
            ready.set_value();
            MSG message;
            while (GetMessageA(&message, window_, 0, 0) > 0 && message.message != kStop)
                DispatchMessageA(&message);
            if (registration_) UnregisterDeviceNotification(registration_);
            DestroyWindow(window_);
        });
        if (ready.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            ADD_FAILURE() << "the window's thread did not start";
    }
    ~ListeningWindow()
    {
        PostMessageA(window_, kStop, 0, 0);
        thread_.join();
    }
    const Log& Seen() const { return log_; }

private:
    std::thread thread_;
    HWND window_ = nullptr;
    HDEVNOTIFY registration_ = nullptr;
    Log log_;
};

w32sim::DeviceSpec Interface(const std::string& path, const GUID& interfaceClass)
{
    w32sim::DeviceSpec desc;
    desc.path = path;
    desc.interfaceClass = interfaceClass;
    return desc;
}

TEST(DeviceNotifications, ReachTheWindowsRegisteredForTheirClassBeforePlugReturns)
{
    ListeningWindow ofClass(false);
    ListeningWindow ofAll(true);
    ListeningWindow unregistered(false, false);
    ASSERT_TRUE(w32sim::PlugDevice(Interface("\\\\?\\one", kClass)));
    EXPECT_EQ(ofClass.Seen().handled, 1) << "handled before the plug returned";
    EXPECT_EQ(ofAll.Seen().handled, 1);
    ASSERT_TRUE(w32sim::PlugDevice(Interface("\\\\?\\two", kOtherClass)));
    ASSERT_TRUE(w32sim::UnplugDevice("\\\\?\\one"));
    ASSERT_TRUE(w32sim::UnplugDevice("\\\\?\\two"));
    // Other device types go to every window.
    DEV_BROADCAST_HDR volume{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0};
    w32sim::SendDeviceChange(DBT_DEVICEARRIVAL, &volume, sizeof(volume));

    const auto& byClass = ofClass.Seen().notices;
    ASSERT_EQ(byClass.size(), 3u);
    EXPECT_EQ(byClass[0].event, WPARAM(DBT_DEVICEARRIVAL));
    EXPECT_EQ(byClass[0].name, L"\\\\?\\one");
    EXPECT_EQ(byClass[1].event, WPARAM(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(byClass[1].name, L"\\\\?\\one");
    EXPECT_EQ(byClass[2].deviceType, DWORD(DBT_DEVTYP_VOLUME));
    const auto& all = ofAll.Seen().notices;
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1].name, L"\\\\?\\two");
    EXPECT_EQ(unregistered.Seen().handled, 1);
}

TEST(DeviceNotifications, ForAWindowOfTheCallersThreadWaitForItsLoop)
{
    Log log;
    const HWND window =
        CreateWindowExA(0, "Static", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetWindowSubclass(window, Collect, 0, reinterpret_cast<DWORD_PTR>(&log));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kClass;
    const HDEVNOTIFY registration = RegisterDeviceNotificationW(window, &filter, 0);
    ASSERT_TRUE(w32sim::PlugDevice(Interface("\\\\?\\mine", kClass)));
    EXPECT_EQ(log.handled, 0);
    MSG message;
    EXPECT_FALSE(PeekMessageA(&message, window, 0, 0, PM_REMOVE)) << "sent, so never taken out";
    EXPECT_EQ(log.handled, 1);
    EXPECT_TRUE(UnregisterDeviceNotification(registration));
    ASSERT_TRUE(w32sim::UnplugDevice("\\\\?\\mine"));
    EXPECT_FALSE(PeekMessageA(&message, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(log.handled, 1) << "no notification after the registration ended";
    DestroyWindow(window);
}

TEST(Windows, EndWithTheirThread)
{
    const std::size_t before = w32sim::OpenHandleCount();
    HWND window = nullptr;
    std::thread([&window] {
        window = CreateWindowExA(0, "Static", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                 nullptr);
        PostMessageA(window, WM_USER, 0, 0);
    }).join();
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(SendMessageA(window, WM_USER, 0, 0), 0);
    EXPECT_EQ(w32sim::OpenHandleCount(), before);
}

TEST(Windows, AQueueTakesTenThousandPostedMessages)
{
    const HWND window =
        CreateWindowExA(0, "Static", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_QUOTA));
    EXPECT_TRUE(DestroyWindow(window));
}

}  // namespace
