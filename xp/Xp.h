#ifndef QX_XP_XP_H
#define QX_XP_XP_H

#include "xp/IXpEvent.h"
#include "xp/IXpGlobalEvents.h"
#include "xp/IXpLog.h"
#include "xp/IXpMutex.h"
#include "xp/IXpNetwork.h"
#include "xp/IXpPipeConnection.h"
#include "xp/IXpPipeListener.h"
#include "xp/IXpThread.h"

// The process's platform object: it holds the logger and the network-query
// object for the life of the process and makes every other platform object
// the library needs. There is exactly one, a static object built before any
// other static object of the library that uses it and destroyed after them
// (see xp/XpStartupOrder.h), so Instance is valid from before main until the
// process exits.
class Xp {
public:
    // The one instance; never null, takes no lock, constructs nothing.
    static Xp* Instance();

    // Deletes the log, then the network object.
    virtual ~Xp();

    // Each factory returns a new object in its initial state, owned by the
    // caller, who deletes it through IInterface; it does not depend on Xp
    // afterwards. Never null: running out of memory throws std::bad_alloc.
    IXpPipeConnection* NewPipeConnection();  // closed, not initialised, client side
    IXpPipeListener* NewPipeListener();      // not created
    IXpThread* NewThread();                  // no thread
    IXpMutex* NewMutex();                    // not created
    IXpEvent* NewEvent();                    // no event
    IXpGlobalEvents* NewGlobalEvents();      // a device-event source, not started

    // The process's logger, for the library's diagnostics.
    IXpLog* Log() const { return log_; }
    // The process's network-query object.
    IXpNetwork* Network() const { return network_; }

    Xp(const Xp&) = delete;
    Xp& operator=(const Xp&) = delete;

private:
    // Makes the log first (its event source name empty), then the network
    // object. Only the static instance is ever constructed.
    Xp();

    static Xp instance_;

    // Volatile so that the destructor's clearing stays: compilers drop
    // stores to an object whose life is ending, and the cleared pointers are
    // what anything run after the destructor finds.
    IXpLog* volatile log_;
    IXpNetwork* volatile network_;  // made after the log, deleted after it
};

#endif
