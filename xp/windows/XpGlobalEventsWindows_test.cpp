// The device-event source where no device is needed, so the same cases run on
// the platform: its window's life, stopping it, and what it leaves behind.
#include "xp/windows/XpGlobalEventsWindows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// Whether a quit request waits for this thread's next message loop.
bool QuitPending()
{
    MSG message;
    return PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

void ExpectAbortedAtOnce(XpGlobalEventsWindows& source)
{
    XpGlobalEvent event;
    std::memset(&event, 0x5A, sizeof(event));
    int type = 77;
    EXPECT_EQ(source.WaitEvent(&type, &event), QXAPI_E_ABORTED);
    EXPECT_EQ(type, 77);
    XpGlobalEvent zero{};
    EXPECT_EQ(std::memcmp(&event, &zero, sizeof(event)), 0) << "the record is zeroed";
}

TEST(XpGlobalEvents, WithoutAStartThereIsNothingToWaitFor)
{
    XpGlobalEventsWindows source;
    ExpectAbortedAtOnce(source);
    EXPECT_EQ(source.Stop(), QXAPI_OK);
}

TEST(XpGlobalEvents, AStopFromAnotherThreadEndsTheLoop)
{
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    std::thread([&source] { EXPECT_EQ(source.Stop(), QXAPI_OK); }).join();
    XpGlobalEvent event;
    int type = 0;
    EXPECT_EQ(source.WaitEvent(&type, &event), QXAPI_E_ABORTED);
    ExpectAbortedAtOnce(source);
    EXPECT_FALSE(QuitPending()) << "the window's end must not end the thread's next loop";
    EXPECT_EQ(source.Stop(), QXAPI_OK) << "no window: nothing to do";
}

TEST(XpGlobalEvents, OneRunAtATimeAndAnotherAfterAStop)
{
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    EXPECT_EQ(source.Start(), QXAPI_E_EXISTS);
    source.Stop();
    XpGlobalEvent event;
    int type = 0;
    EXPECT_EQ(source.WaitEvent(&type, &event), QXAPI_E_ABORTED);
    ASSERT_EQ(source.Start(), QXAPI_OK);
    source.Stop();
    EXPECT_EQ(source.WaitEvent(&type, &event), QXAPI_E_ABORTED);
}

// A quit request that the program made for the thread ends the source's loop
// as well, but it is the program's: its own loop must still get it, with its
// exit code, and only once.
TEST(XpGlobalEvents, AQuitRequestForTheThreadIsLeftForItsOwnLoop)
{
    XpGlobalEventsWindows source;
    ASSERT_EQ(source.Start(), QXAPI_OK);
    PostQuitMessage(3);
    XpGlobalEvent event;
    int type = 0;
    EXPECT_EQ(source.WaitEvent(&type, &event), QXAPI_E_ABORTED);
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, WPARAM(3));
    EXPECT_FALSE(QuitPending());
    ExpectAbortedAtOnce(source);
}

TEST(XpGlobalEvents, DestroyedRunningItLeavesNoQuitBehind)
{
    {
        XpGlobalEventsWindows source;
        ASSERT_EQ(source.Start(), QXAPI_OK);
    }
    EXPECT_FALSE(QuitPending());
}

// The window's end must neither replace a quit request that the program made
// for the thread nor take it away, however the window ends: by a stop that
// the loop carries out, or with the source's destruction.
TEST(XpGlobalEvents, TheProgramsQuitRequestOutlivesTheWindow)
{
    const auto expectQuit = [](WPARAM code) {
        MSG message;
        ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
            << "the program's quit request is gone";
        EXPECT_EQ(message.wParam, code);
        EXPECT_FALSE(QuitPending()) << "and it is there once";
    };
    {
        XpGlobalEventsWindows source;
        ASSERT_EQ(source.Start(), QXAPI_OK);
        PostQuitMessage(3);
        source.Stop();
        XpGlobalEvent event;
        int type = 0;
        EXPECT_EQ(source.WaitEvent(&type, &event), QXAPI_E_ABORTED);
        expectQuit(3);
    }
    {
        XpGlobalEventsWindows source;
        ASSERT_EQ(source.Start(), QXAPI_OK);
        PostQuitMessage(4);
    }
    expectQuit(4);
}

}  // namespace
