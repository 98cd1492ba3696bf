#ifndef QX_XP_IXPGLOBALEVENTS_H
#define QX_XP_IXPGLOBALEVENTS_H

#include "xp/IInterface.h"
#include "xp/QxStatus.h"
#include "xp/XpGlobalEvent.h"

// The source of arrival and removal events of the devices of the two
// device-interface classes. Start and WaitEvent run on one thread, which
// owns the source's hidden window; Stop may come from any thread.
class IXpGlobalEvents : public IInterface {
public:
    // Ends the loop of WaitEvent; always QXAPI_OK.
    virtual QxStatus Stop() = 0;
    // Waits for the next arrival or removal; QXAPI_E_ABORTED once stopped
    // or when never started. The record is zeroed first.
    virtual QxStatus WaitEvent(int* type, XpGlobalEvent* event) = 0;
    // Starts watching on the calling thread and lists the devices present,
    // which produce no events.
    virtual QxStatus Start() = 0;
};

#endif
