#ifndef QX_XP_IXPEVENT_H
#define QX_XP_IXPEVENT_H

#include "xp/IInterface.h"
#include "xp/QxStatus.h"

// An unnamed event. A manual-reset event stays set until Reset and releases
// every waiter; an auto-reset event releases one waiter per Set.
class IXpEvent : public IInterface {
public:
    virtual QxStatus Create(bool manualReset) = 0;
    virtual QxStatus Set() = 0;
    virtual QxStatus Reset() = 0;
    virtual QxStatus Wait() = 0;

    // Waits up to timeoutMs milliseconds; -1 (any negative value) waits
    // without limit. QXAPI_E_TIMEOUT when the time ran out.
    virtual QxStatus WaitTimeout(int timeoutMs) = 0;

    virtual void Close() = 0;
};

#endif
