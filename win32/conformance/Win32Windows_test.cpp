// A hidden window's message loop as the device-event source relies on it:
// posted and sent messages, the default handling of WM_CLOSE, the quit
// message, and registering the window for device notifications.
#include <windows.h>
#include <commctrl.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Posted by the watchdog when a test waits too long for its messages.
constexpr UINT kGiveUp = WM_APP + 99;

// Posts kGiveUp to a window unless it is ended first, so that a loop waiting
// for a message that never comes fails instead of hanging.
class Watchdog {
public:
    explicit Watchdog(HWND window)
        : thread_([this, window] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::seconds(20), [this] { return ended_; }))
                  PostMessageA(window, kGiveUp, 0, 0);
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ended_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool ended_ = false;
    std::thread thread_;
};

// What the subclass procedure saw, in order.
struct Seen {
    std::vector<UINT> messages;
    std::vector<WPARAM> values;
};

LRESULT CALLBACK Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                        DWORD_PTR data)
{
    auto* seen = reinterpret_cast<Seen*>(data);
    seen->messages.push_back(message);
    seen->values.push_back(wParam);
    if (message == WM_DESTROY) {
        PostQuitMessage(7);
        return 0;
    }
    if (message >= WM_USER && message < kGiveUp) return static_cast<LRESULT>(wParam) * 2;
    return DefWindowProcA(window, message, wParam, lParam);
}

class Win32Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_ = CreateWindowExA(WS_EX_APPWINDOW, "Static", nullptr, 0, 0, 0, 0, 0, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(SetWindowSubclass(window_, Record, 0, reinterpret_cast<DWORD_PTR>(&seen_)));
    }
    void TearDown() override
    {
        if (IsAlive()) DestroyWindow(window_);
        // Leave no quit request behind for the next test on this thread.
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) { }
    }
    bool IsAlive() { return PostMessageA(window_, WM_NULL, 0, 0) != FALSE; }
    // Takes and dispatches the window's messages until one of stop's kind.
    BOOL RunUntil(UINT stop)
    {
        Watchdog watchdog(window_);
        MSG message;
        for (;;) {
            const BOOL got = GetMessageA(&message, window_, 0, 0);
            if (got <= 0) return got;
            if (message.message == kGiveUp) {
                ADD_FAILURE() << "no message " << stop << " came";
                return got;
            }
            DispatchMessageA(&message);
            if (message.message == stop) return got;
        }
    }

    HWND window_ = nullptr;
    Seen seen_;
};

TEST_F(Win32Window, PostedMessagesComeBackInOrder)
{
    for (WPARAM i = 0; i < 3; ++i) ASSERT_TRUE(PostMessageA(window_, WM_USER + 1, i, 0));
    std::thread([this] { PostMessageA(window_, WM_USER + 2, 3, 0); }).join();
    EXPECT_EQ(RunUntil(WM_USER + 2), 1);
    EXPECT_EQ(seen_.messages,
              (std::vector<UINT>{WM_USER + 1, WM_USER + 1, WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(seen_.values, (std::vector<WPARAM>{0, 1, 2, 3}));
}

TEST_F(Win32Window, AMessageSentFromAnotherThreadIsHandledInsideTheLoop)
{
    LRESULT answer = 0;
    std::thread sender([this, &answer] {
        answer = SendMessageA(window_, WM_USER + 5, 21, 0);
        PostMessageA(window_, WM_USER + 6, 0, 0);
    });
    EXPECT_EQ(RunUntil(WM_USER + 6), 1);
    sender.join();
    EXPECT_EQ(answer, 42);
    ASSERT_EQ(seen_.messages.size(), 2u);
    EXPECT_EQ(seen_.messages[0], WM_USER + 5) << "handled inside GetMessageA, never returned by it";
}

TEST_F(Win32Window, CloseDestroysTheWindowAndEndsItsLoop)
{
    ASSERT_TRUE(PostMessageA(window_, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessageA(window_, WM_CLOSE, 0, 0));
    ASSERT_TRUE(PostMessageA(window_, WM_USER, 2, 0));
    EXPECT_EQ(RunUntil(WM_CLOSE), 1);
    EXPECT_EQ(seen_.messages, (std::vector<UINT>{WM_USER, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    MSG message;
    EXPECT_EQ(GetMessageA(&message, window_, 0, 0), -1) << "the window no longer exists";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(PostMessageA(window_, WM_USER, 3, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    // The message posted after WM_CLOSE went with the window; the quit request
    // of WM_DESTROY is the thread's and stays.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, UINT(WM_QUIT));
    EXPECT_EQ(message.wParam, WPARAM(7));
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32Window, TheQuitMessageComesAfterThePostedOnes)
{
    PostQuitMessage(3);
    ASSERT_TRUE(PostMessageA(window_, WM_USER, 1, 0));
    MSG message;
    EXPECT_EQ(GetMessageA(&message, window_, 0, 0), 1);
    EXPECT_EQ(message.message, UINT(WM_USER));
    EXPECT_EQ(GetMessageA(&message, window_, 0, 0), 0)
        << "the quit message, though not the window's";
    EXPECT_EQ(message.message, UINT(WM_QUIT));
    EXPECT_EQ(message.wParam, WPARAM(3));
}

// A loop that asks for some of its window's messages only still gets the
// thread's quit request, once no posted message fits: the quit fits every
// range and every window filter.
TEST_F(Win32Window, TheQuitMessageComesWhateverTheFilter)
{
    PostQuitMessage(5);
    ASSERT_TRUE(PostMessageA(window_, WM_USER + 1, 1, 0));
    ASSERT_TRUE(PostMessageA(window_, WM_USER + 9, 2, 0));
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, window_, WM_USER, WM_USER + 1, PM_REMOVE));
    EXPECT_EQ(message.message, UINT(WM_USER + 1));
    ASSERT_TRUE(PeekMessageA(&message, window_, WM_USER, WM_USER + 1, PM_NOREMOVE));
    EXPECT_EQ(message.message, UINT(WM_QUIT)) << "though neither in the range nor the window's";
    EXPECT_EQ(message.wParam, WPARAM(5));
    ASSERT_TRUE(PeekMessageA(&message, window_, WM_USER, WM_USER + 1, PM_REMOVE))
        << "left in the queue by the look";
    EXPECT_EQ(message.message, UINT(WM_QUIT));
    EXPECT_FALSE(PeekMessageA(&message, window_, WM_USER, WM_USER + 1, PM_REMOVE))
        << "taken once";

    PostQuitMessage(6);
    EXPECT_EQ(GetMessageA(&message, window_, WM_USER, WM_USER + 1), 0);
    EXPECT_EQ(message.message, UINT(WM_QUIT));
    EXPECT_EQ(message.wParam, WPARAM(6));
    EXPECT_EQ(GetMessageA(&message, window_, WM_USER + 9, WM_USER + 9), 1)
        << "the message outside the range waited";
    EXPECT_EQ(message.wParam, WPARAM(2));
}

TEST_F(Win32Window, OnlyItsOwnThreadDestroysAWindow)
{
    std::thread([this] {
        EXPECT_FALSE(DestroyWindow(window_));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }).join();
    EXPECT_TRUE(DestroyWindow(window_));
    EXPECT_FALSE(IsAlive());
}

TEST_F(Win32Window, IsRegisteredForDeviceInterfaceNotifications)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    const HDEVNOTIFY registration = RegisterDeviceNotificationW(
        window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    ASSERT_NE(registration, nullptr);
    EXPECT_TRUE(UnregisterDeviceNotification(registration));

    filter.dbcc_devicetype = DBT_DEVTYP_VOLUME;
    EXPECT_EQ(RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
}

TEST(Win32WindowClass, OnlyAKnownClassMakesAWindow)
{
    EXPECT_EQ(CreateWindowExA(0, "QxNoSuchClass", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_DOES_NOT_EXIST));
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
}

}  // namespace
