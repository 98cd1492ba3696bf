#include <w32sim/w32sim.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

HANDLE NewEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

TEST(HandleTable, ClosedHandleIsNeverHandedOutAgainAndFailsEveryCall)
{
    const HANDLE first = NewEvent();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(CloseHandle(first));
    const HANDLE second = NewEvent();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);

    SetLastError(0);
    EXPECT_FALSE(SetEvent(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(second));
}

TEST(HandleTable, ClosingAnInvalidHandleFailsWithAnError)
{
    const HANDLE event = NewEvent();
    ASSERT_TRUE(CloseHandle(event));
    for (HANDLE bad : {event, HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(uintptr_t(0x7777))}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(HandleTable, CloseReleasesTheEntry)
{
    const std::size_t before = w32sim::OpenHandleCount();
    const HANDLE event = NewEvent();
    EXPECT_EQ(w32sim::OpenHandleCount(), before + 1);
    CloseHandle(event);
    EXPECT_EQ(w32sim::OpenHandleCount(), before);
}

TEST(LastError, IsKeptPerThread)
{
    SetLastError(ERROR_IO_PENDING);
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_BROKEN_PIPE);
    });
    other.join();
    EXPECT_EQ(seenByOther, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
}

TEST(LastError, CodesGivenByValueKeepTheirValues)
{
    EXPECT_EQ(ERROR_INVALID_HANDLE, 6);
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, 122);
    EXPECT_EQ(ERROR_NOT_OWNER, 288);
    EXPECT_EQ(ERROR_OPERATION_ABORTED, 995);
    EXPECT_EQ(ERROR_IO_PENDING, 997);
    EXPECT_EQ(ERROR_NO_SYSTEM_RESOURCES, 1450);
    EXPECT_EQ(sizeof(DWORD), 4u);
    EXPECT_EQ(sizeof(LONG), 4u);
    EXPECT_EQ(sizeof(BOOL), 4u);
    EXPECT_EQ(sizeof(HRESULT), 4u);
    EXPECT_LT(LONG(-1), 0);
    EXPECT_GT(ULONG(-1), 0u);
}

}  // namespace
