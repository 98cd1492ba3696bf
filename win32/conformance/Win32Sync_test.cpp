#include "testing/Watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Closes the handle it owns at the end of a test.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (handle_) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

HANDLE NewEvent(bool manualReset, bool signalled)
{
    HANDLE event = CreateEventA(nullptr, manualReset, signalled, nullptr);
    EXPECT_NE(event, nullptr);
    return event;
}

bool Signalled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

}  // namespace

TEST(Win32Event, ManualResetReleasesEveryWaitUntilReset)
{
    Handle event(NewEvent(true, false));
    EXPECT_FALSE(Signalled(event.get()));
    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_TRUE(Signalled(event.get()));
    EXPECT_TRUE(Signalled(event.get()));
    ASSERT_TRUE(ResetEvent(event.get()));
    EXPECT_FALSE(Signalled(event.get()));
}

TEST(Win32Event, AutoResetReleasesOneWaitAndDoesNotCount)
{
    Handle event(NewEvent(false, true));
    EXPECT_TRUE(Signalled(event.get()));
    EXPECT_FALSE(Signalled(event.get()));
    ASSERT_TRUE(SetEvent(event.get()));
    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_TRUE(Signalled(event.get()));
    EXPECT_FALSE(Signalled(event.get()));
}

TEST(Win32Event, SetOnAnotherThreadEndsAnUnlimitedWait)
{
    Handle event(NewEvent(false, false));
    qxtest::TestThread setter("the setter", [&] { SetEvent(event.get()); });
    qxtest::Watchdog watchdog("an unlimited wait", [&] { SetEvent(event.get()); });
    EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
}

TEST(Win32Wait, TimedWaitOnAnUnsignalledObjectTimesOut)
{
    Handle first(NewEvent(true, false));
    Handle second(NewEvent(false, false));
    EXPECT_EQ(WaitForSingleObject(first.get(), 30), WAIT_TIMEOUT);
    const HANDLE handles[] = {first.get(), second.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 30), WAIT_TIMEOUT);
}

TEST(Win32Wait, AnyOfSeveralTakesTheLowestSignalledIndexAlone)
{
    Handle first(NewEvent(false, false));
    Handle second(NewEvent(false, true));
    Handle third(NewEvent(false, true));
    const HANDLE handles[] = {first.get(), second.get(), third.get()};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(Signalled(second.get()));
    EXPECT_TRUE(Signalled(third.get()));
}

TEST(Win32Wait, BadArgumentsFailTheWait)
{
    // A closed handle is left out: the platform reuses handle values, so it
    // may name another object by now.
    Handle event(NewEvent(true, true));
    const std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event.get());
    const HANDLE null = nullptr;

    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        DWORD error;
    };
    const Case cases[] = {
        {"no handles", 0, tooMany.data(), ERROR_INVALID_PARAMETER},
        {"more than the maximum", MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), ERROR_INVALID_PARAMETER},
        {"a null handle", 1, &null, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        const DWORD result = WaitForMultipleObjects(c.count, c.handles, FALSE, 0);
        const DWORD error = GetLastError();
        EXPECT_EQ(result, WAIT_FAILED);
        EXPECT_EQ(error, c.error);
    }
}

TEST(Win32Handle, ClosingTwiceFails)
{
    HANDLE event = NewEvent(true, false);
    ASSERT_TRUE(CloseHandle(event));
    SetLastError(0);
    const BOOL closed = CloseHandle(event);
    const DWORD error = GetLastError();
    EXPECT_FALSE(closed);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

namespace {

HANDLE NewMutex(bool owned)
{
    HANDLE mutex = CreateMutexA(nullptr, owned, nullptr);
    EXPECT_NE(mutex, nullptr);
    return mutex;
}

// The result of a zero-time wait on another thread, which owns the mutex
// afterwards only while that thread lives.
DWORD WaitOnAnotherThread(HANDLE handle, bool release)
{
    DWORD result = WAIT_FAILED;
    std::thread other([&] {
        result = WaitForSingleObject(handle, 0);
        if (release && result != WAIT_TIMEOUT) ReleaseMutex(handle);
    });
    other.join();
    return result;
}

}  // namespace

TEST(Win32Mutex, OwnerTakesItAgainAndReleasesEveryTake)
{
    Handle mutex(NewMutex(true));
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitOnAnotherThread(mutex.get(), true), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(WaitOnAnotherThread(mutex.get(), true), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(WaitOnAnotherThread(mutex.get(), true), WAIT_OBJECT_0);
}

TEST(Win32Mutex, ReleaseByAThreadThatDoesNotOwnItFails)
{
    Handle mutex(NewMutex(false));
    SetLastError(0);
    BOOL released = ReleaseMutex(mutex.get());
    DWORD error = GetLastError();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));

    ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    std::thread other([&] {
        SetLastError(0);
        released = ReleaseMutex(mutex.get());
        error = GetLastError();
    });
    other.join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(Win32Mutex, OwnerEndingWithoutReleaseAbandonsItToTheNextWaiter)
{
    Handle mutex(NewMutex(false));
    EXPECT_EQ(WaitOnAnotherThread(mutex.get(), false), WAIT_OBJECT_0);
    Handle other(NewEvent(false, false));
    const HANDLE handles[] = {other.get(), mutex.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_ABANDONED_0 + 1);
    // The abandoned wait still made this thread the owner.
    EXPECT_EQ(WaitOnAnotherThread(mutex.get(), true), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

namespace {

DWORD WINAPI StoreParameter(LPVOID parameter)
{
    *static_cast<int*>(parameter) = 42;
    return 0;
}

}  // namespace

TEST(Win32Thread, HandleIsSignalledOnceTheRoutineHasReturned)
{
    int stored = 0;
    DWORD id = 0;
    Handle thread(CreateThread(nullptr, 0, StoreParameter, &stored, 0, &id));
    ASSERT_NE(thread.get(), nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(SetThreadPriority(thread.get(), THREAD_PRIORITY_LOWEST));
    {
        qxtest::Watchdog watchdog("an unlimited wait for a thread that ends");
        ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
    }
    EXPECT_EQ(stored, 42);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);
}

// A sleep lasts about what it asks for, and the tick count shows it. The
// sleep is measured by the steady clock alone, so that nothing the test does
// afterwards can make up for a sleep that ended early.
TEST(Win32Time, TickCountAdvancesAcrossASleep)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // The platform's timer moves in steps of 10 to 16 ms: a sleep may end up
    // to a step early by a finer clock, and the tick count may lag or lead
    // that clock by a step.
    constexpr DWORD kStepMs = 20;
    const Clock::time_point begun = Clock::now();
    const DWORD start = GetTickCount();
    Sleep(100);
    const auto slept = duration_cast<milliseconds>(Clock::now() - begun);
    EXPECT_GE(slept.count(), 100 - static_cast<long long>(kStepMs));

    // Some systems (Wine among them) move the tick count on from another
    // thread, which a busy machine can keep back a while: the count gets time
    // to catch up with the sleep, but nothing more is asked of the sleep.
    const DWORD shown = static_cast<DWORD>(std::max<long long>(slept.count() - kStepMs, 0));
    const Clock::time_point giveUp = Clock::now() + milliseconds(qxtest::kHangMs);
    DWORD elapsed = GetTickCount() - start;
    while (elapsed < shown && Clock::now() < giveUp) {
        Sleep(1);  // leaves the processor to the thread that moves the count
        elapsed = GetTickCount() - start;
    }
    EXPECT_GE(elapsed, shown) << "ms of ticks over a sleep of " << slept.count() << " ms";
    // Moved forward with the time, not back (a huge unsigned difference) nor
    // ahead of it.
    const auto passed = duration_cast<milliseconds>(Clock::now() - begun);
    EXPECT_LE(elapsed, static_cast<DWORD>(passed.count()) + kStepMs);
}
