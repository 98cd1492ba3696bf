#include "svc/QxWatcherRegistry.h"

#include "xp/Xp.h"
#include "xp/XpStartupOrder.h"

// Built after Xp and destroyed before it, whatever the order in which the
// linker meets the files.
QxWatcherRegistry QxWatcherRegistry::instance_ QX_STARTUP_ORDER(QX_STARTUP_WATCHER_REGISTRY);

QxWatcherRegistry* QxWatcherRegistry::Instance() { return &instance_; }

QxWatcherRegistry::QxWatcherRegistry() : mutex_(nullptr)
{
    // The global watcher is built by now; the mutexes follow. A failure
    // leaves a mutex uncreated: the watcher then refuses subscribers.
    mutex_ = Xp::Instance()->NewMutex();
    mutex_->Create();
    globalWatcher_.Mutex()->Create();
}

QxWatcherRegistry::~QxWatcherRegistry()
{
    for (IInterface* object : owned_) delete object;
    owned_.clear();
    IXpMutex* mutex = mutex_;
    mutex_ = nullptr;
    delete mutex;
}
