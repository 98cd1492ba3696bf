#ifndef QX_SVC_QXWATCHERREGISTRY_H
#define QX_SVC_QXWATCHERREGISTRY_H

#include "svc/QxGlobalEventWatcher.h"
#include "xp/IInterface.h"
#include "xp/IXpMutex.h"
#include "xp/QxStatus.h"

#include <vector>

// The process's watchers: one static object that holds the global event
// watcher from before main until after it (see xp/XpStartupOrder.h), built
// after Xp, whose factories it uses, and destroyed before it. Building it
// creates its mutex and the watcher's, and starts, opens and connects
// nothing; the watcher runs only once someone starts it.
class QxWatcherRegistry {
public:
    // The one registry; never null.
    static QxWatcherRegistry* Instance();

    // The process's global event watcher, its mutex created.
    QxGlobalEventWatcher* GlobalWatcher() { return &globalWatcher_; }

    // The registry's mutex, around its list of owned objects; null once the
    // registry has been destroyed.
    IXpMutex* Mutex() const { return mutex_; }

    QxWatcherRegistry(const QxWatcherRegistry&) = delete;
    QxWatcherRegistry& operator=(const QxWatcherRegistry&) = delete;

private:
    // Only the static instance is ever built.
    QxWatcherRegistry();
    // Deletes the owned objects in list order, then its mutex;
    // then the global watcher is destroyed, which stops it.
    ~QxWatcherRegistry();

    static QxWatcherRegistry instance_;

    // Volatile so that the destructor's clearing stays for whatever runs
    // after it (compilers drop stores to an object whose life is ending).
    IXpMutex* volatile mutex_;
    QxGlobalEventWatcher globalWatcher_;
    // Objects the registry owns and deletes at exit. Nothing in the library
    // adds to it yet; it is the registry's place for process-wide objects.
    std::vector<IInterface*> owned_;
};

#endif
