#include "xp/windows/XpMutexWindows.h"
#include "xp/windows/XpThreadWindows.h"

#include "testing/Watchdog.h"

#include <gtest/gtest.h>

namespace {

struct OnThread {
    XpMutexWindows* mutex;
    QxStatus result = QXAPI_OK;
};

int LockAndEnd(void* p)
{
    auto* job = static_cast<OnThread*>(p);
    job->result = job->mutex->Lock();
    return 0;
}

int Unlock(void* p)
{
    auto* job = static_cast<OnThread*>(p);
    job->result = job->mutex->Unlock();
    return 0;
}

// Every lock here is of a free mutex, or of an abandoned one, so it ends at
// once; a lock that hangs ends the test program with a message instead.
QxStatus RunOnOtherThread(XpThreadFunc fn, XpMutexWindows& mutex)
{
    qxtest::Watchdog watchdog("a lock or unlock on another thread");
    OnThread job{&mutex};
    XpThreadWindows thread;
    EXPECT_EQ(thread.Start(fn, &job), QXAPI_OK);
    thread.Close();
    return job.result;
}

TEST(XpMutexWindows, RefusesUseBeforeCreateAndASecondCreate)
{
    XpMutexWindows mutex;
    EXPECT_EQ(mutex.Lock(), QXAPI_E_NOT_INIT);
    EXPECT_EQ(mutex.Unlock(), QXAPI_E_NOT_INIT);
    ASSERT_EQ(mutex.Create(), QXAPI_OK);
    EXPECT_EQ(mutex.Create(), QXAPI_E_EXISTS);
    mutex.Close();
    EXPECT_EQ(mutex.Lock(), QXAPI_E_NOT_INIT);
    EXPECT_EQ(mutex.Create(), QXAPI_OK);
}

TEST(XpMutexWindows, IsRecursiveAndEachLockNeedsItsUnlock)
{
    XpMutexWindows mutex;
    ASSERT_EQ(mutex.Create(), QXAPI_OK);
    EXPECT_EQ(mutex.Lock(), QXAPI_OK);
    EXPECT_EQ(mutex.Lock(), QXAPI_OK);
    EXPECT_EQ(mutex.Unlock(), QXAPI_OK);
    EXPECT_EQ(mutex.Unlock(), QXAPI_OK);
    EXPECT_EQ(mutex.Unlock(), QXAPI_E_UNLOCK_FAILED);
}

TEST(XpMutexWindows, ANonOwnerCannotUnlock)
{
    XpMutexWindows mutex;
    ASSERT_EQ(mutex.Create(), QXAPI_OK);
    ASSERT_EQ(mutex.Lock(), QXAPI_OK);
    EXPECT_EQ(RunOnOtherThread(Unlock, mutex), QXAPI_E_UNLOCK_FAILED);
    EXPECT_EQ(mutex.Unlock(), QXAPI_OK);
}

TEST(XpMutexWindows, LockAfterTheOwnerEndedHoldingItIsUnavailableButOwned)
{
    XpMutexWindows mutex;
    ASSERT_EQ(mutex.Create(), QXAPI_OK);
    ASSERT_EQ(RunOnOtherThread(LockAndEnd, mutex), QXAPI_OK);
    qxtest::Watchdog watchdog("the locks of a mutex abandoned by its owner");
    EXPECT_EQ(mutex.Lock(), QXAPI_E_UNAVAILABLE);
    // The caller owns it now: other threads cannot have it, it can unlock it.
    EXPECT_EQ(RunOnOtherThread(Unlock, mutex), QXAPI_E_UNLOCK_FAILED);
    EXPECT_EQ(mutex.Unlock(), QXAPI_OK);
    EXPECT_EQ(mutex.Lock(), QXAPI_OK);
    EXPECT_EQ(mutex.Unlock(), QXAPI_OK);
}

}  // namespace
