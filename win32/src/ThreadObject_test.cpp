#include <windows.h>

#include "testing/Watchdog.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace {

DWORD WINAPI WaitForEvent(LPVOID event)
{
    WaitForSingleObject(static_cast<HANDLE>(event), qxtest::kHangMs);
    return 7;
}

TEST(Threads, HandleIsSignalledOnceTheRoutineHasReturned)
{
    const HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    const HANDLE thread = CreateThread(nullptr, 0, WaitForEvent, go, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(go);
    {
        qxtest::Watchdog watchdog("a wait without time-out for a thread that ends");
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    }
    // A thread stays ended: every later wait is satisfied at once.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
    CloseHandle(go);
}

TEST(Threads, PriorityIsCheckedAndLoweringItIsAlwaysPermitted)
{
    const HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE thread = CreateThread(nullptr, 64 * 1024, WaitForEvent, go, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL) ||
                GetLastError() == static_cast<DWORD>(ERROR_ACCESS_DENIED));
    for (int bad : {-3, 3, 15}) {
        EXPECT_FALSE(SetThreadPriority(thread, bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, qxtest::kHangMs), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(go);
}

TEST(Threads, CreationRefusesWhatIsNotSupported)
{
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CreateThread(nullptr, 0, WaitForEvent, nullptr, 4, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Process, IdIsTheProcessOfTheCaller)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    // Not a value kept from the start: a child made by fork has its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(GetCurrentProcessId() == static_cast<DWORD>(getpid()) ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
