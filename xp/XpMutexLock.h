#ifndef QX_XP_XPMUTEXLOCK_H
#define QX_XP_XPMUTEXLOCK_H

#include "xp/IXpMutex.h"
#include "xp/QxStatus.h"

// Holds an IXpMutex for its scope, so that a return or an exception on the
// way lets it go. A null or uncreated mutex is not held (Status then says
// QXAPI_E_NOT_INIT). Every other outcome of the lock is unlocked at the
// end: a lock that came otherwise than plainly still made the caller the
// owner, and the unlock of a mutex not owned fails without harm.
class XpMutexLock {
public:
    explicit XpMutexLock(IXpMutex* mutex)
        : mutex_(mutex), status_(mutex ? mutex->Lock() : QXAPI_E_NOT_INIT)
    {
    }
    ~XpMutexLock()
    {
        if (status_ != QXAPI_E_NOT_INIT) mutex_->Unlock();
    }
    XpMutexLock(const XpMutexLock&) = delete;
    XpMutexLock& operator=(const XpMutexLock&) = delete;

    // What the lock answered; QXAPI_E_NOT_INIT when nothing is held.
    QxStatus Status() const { return status_; }

private:
    IXpMutex* mutex_;
    QxStatus status_;
};

#endif
