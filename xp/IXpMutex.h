#ifndef QX_XP_IXPMUTEX_H
#define QX_XP_IXPMUTEX_H

#include "xp/IInterface.h"
#include "xp/QxStatus.h"

// An unnamed mutex, owned by the thread that locked it and recursive: every
// successful Lock needs its own Unlock.
class IXpMutex : public IInterface {
public:
    virtual QxStatus Create() = 0;

    // QXAPI_E_UNAVAILABLE when the lock came otherwise than plainly, as when
    // its last owner ended while holding it; the caller owns it even then.
    virtual QxStatus Lock() = 0;

    // QXAPI_E_UNLOCK_FAILED when the calling thread does not own it.
    virtual QxStatus Unlock() = 0;

    virtual void Close() = 0;
};

#endif
