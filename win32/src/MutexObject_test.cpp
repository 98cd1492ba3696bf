#include "testing/Watchdog.h"

#include <w32sim/w32sim.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct Mutex {
    Mutex() : handle(CreateMutexA(nullptr, FALSE, nullptr)) {}
    ~Mutex() { CloseHandle(handle); }
    HANDLE handle;
};

TEST(Mutexes, AreRecursiveAndNeedOneReleasePerAcquisition)
{
    Mutex mutex;
    ASSERT_EQ(WaitForSingleObject(mutex.handle, 0), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mutex.handle, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.handle));
    DWORD otherThread = 0;
    std::thread([&] { otherThread = WaitForSingleObject(mutex.handle, 0); }).join();
    EXPECT_EQ(otherThread, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex.handle));
    EXPECT_FALSE(ReleaseMutex(mutex.handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST(Mutexes, ANonOwnerCannotReleaseIt)
{
    Mutex mutex;
    ASSERT_EQ(WaitForSingleObject(mutex.handle, 0), WAIT_OBJECT_0);
    BOOL released = TRUE;
    DWORD error = 0;
    std::thread([&] {
        released = ReleaseMutex(mutex.handle);
        error = GetLastError();
    }).join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mutex.handle));
}

TEST(Mutexes, InitialOwnerOwnsItAtOnce)
{
    const HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    DWORD otherThread = 0;
    std::thread([&] { otherThread = WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(otherThread, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(Mutexes, OwnerEndingWhileHoldingItPassesItAbandonedToTheNextWaiter)
{
    Mutex mutex;
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(mutex.handle, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(mutex.handle, 0), WAIT_ABANDONED_0);
    // The abandoned wait made this thread the owner; the next wait is plain.
    EXPECT_EQ(WaitForSingleObject(mutex.handle, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.handle));
    EXPECT_TRUE(ReleaseMutex(mutex.handle));
    EXPECT_FALSE(ReleaseMutex(mutex.handle));
}

TEST(Mutexes, AbandonmentWakesAThreadAlreadyWaiting)
{
    Mutex mutex;
    const HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    qxtest::TestThread owner("the owner", [&] {
        ASSERT_EQ(WaitForSingleObject(mutex.handle, 0), WAIT_OBJECT_0);
        SetEvent(held);
        WaitForSingleObject(finish, qxtest::kHangMs);
    });
    ASSERT_EQ(WaitForSingleObject(held, qxtest::kHangMs), WAIT_OBJECT_0);
    std::atomic<std::thread::id> waiterId{};
    w32sim::SetWaitHook([&](DWORD) {
        if (std::this_thread::get_id() == waiterId.load()) SetEvent(waiting);
    });
    DWORD result = 0;
    qxtest::TestThread waiter("a wait without time-out for the mutex", [&] {
        waiterId = std::this_thread::get_id();
        result = WaitForSingleObject(mutex.handle, INFINITE);
        ReleaseMutex(mutex.handle);
    });
    // The owner ends only once the waiter sleeps in its wait.
    EXPECT_EQ(WaitForSingleObject(waiting, qxtest::kHangMs), WAIT_OBJECT_0);
    w32sim::SetWaitHook(nullptr);
    SetEvent(finish);
    owner.Join();
    waiter.Join();
    EXPECT_EQ(result, WAIT_ABANDONED_0);
    CloseHandle(held);
    CloseHandle(finish);
    CloseHandle(waiting);
}

}  // namespace

namespace {

// Uses a mutex from a thread_local destructor that runs after the thread's
// own end-of-thread work, as library objects do after main returns.
std::atomic<DWORD> lateResult{0};

struct LateUser {
    HANDLE mutex = nullptr;
    ~LateUser()
    {
        if (!mutex) return;
        lateResult = WaitForSingleObject(mutex, 0);
        ReleaseMutex(mutex);
    }
};

thread_local LateUser lateUser;

TEST(Mutexes, CanBeUsedAfterTheThreadsEndOfThreadWork)
{
    Mutex mutex;
    std::thread([&] {
        lateUser.mutex = mutex.handle;  // constructed first, so destroyed last
        WaitForSingleObject(mutex.handle, 0);
        ReleaseMutex(mutex.handle);
    }).join();
    EXPECT_EQ(lateResult, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex.handle, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex.handle);
}

}  // namespace
