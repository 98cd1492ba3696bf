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
    // leaves a mutex uncreated: the registry then refuses to adopt, and the
    // watcher to take subscribers.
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

QxStatus QxWatcherRegistry::Adopt(IInterface* object)
{
    if (!object) return QXAPI_E_INVALID_ARG;
    if (!mutex_ || mutex_->Lock() == QXAPI_E_NOT_INIT) return QXAPI_E_NOT_INIT;
    owned_.push_back(object);
    mutex_->Unlock();
    return QXAPI_OK;
}
