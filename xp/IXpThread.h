#ifndef QX_XP_IXPTHREAD_H
#define QX_XP_IXPTHREAD_H

#include "xp/IInterface.h"
#include "xp/QxStatus.h"

// A thread procedure: gets the argument given to IXpThread::Start. Its
// result is dropped.
typedef int (*XpThreadFunc)(void* arg);

// One thread at a time, started, joined and closed by its owner.
class IXpThread : public IInterface {
public:
    // Runs fn(arg) on a new thread. QXAPI_E_EXISTS while a thread is held
    // (started and not closed, even once joined).
    virtual QxStatus Start(XpThreadFunc fn, void* arg) = 0;

    // level 0 (lowest) to 4 (highest), 2 being normal.
    virtual QxStatus SetPriority(int level) = 0;

    // Waits for the thread to end; the thread stays held until Close.
    virtual QxStatus Join() = 0;

    // Joins and lets go of the thread; a new one may be started after it.
    virtual void Close() = 0;
};

#endif
