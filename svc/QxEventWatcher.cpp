#include "svc/QxEventWatcher.h"

#include "xp/Xp.h"
#include "xp/XpMutexLock.h"

#include <algorithm>
#include <memory>

QxEventWatcher::QxEventWatcher() : mutex_(Xp::Instance()->NewMutex()), dispatching_(false) {}

QxEventWatcher::~QxEventWatcher()
{
    for (QxEventSubscriber* subscriber : subscribers_) delete subscriber;
    subscribers_.clear();
    delete mutex_;
}

QxStatus QxEventWatcher::AddSubscriber(int eventMask, void* context, QxEventCallback callback,
                                       QxEventSubscriber** subscriber)
{
    if (!subscriber) return QXAPI_E_INVALID_ARG;
    // Without its mutex the list could not be kept from the dispatching
    // threads.
    const XpMutexLock held(mutex_);
    if (held.Status() == QXAPI_E_NOT_INIT) return QXAPI_E_NOT_INIT;
    // Should the record or the list's growth fail, the exception leaves the
    // list as it was, frees the record and lets the mutex go.
    std::unique_ptr<QxEventSubscriber> added(
        new QxEventSubscriber{eventMask, 0, context, callback});
    subscribers_.push_back(added.get());
    *subscriber = added.release();
    return QXAPI_OK;
}

QxStatus QxEventWatcher::RemoveSubscriber(QxEventSubscriber* subscriber)
{
    const XpMutexLock held(mutex_);
    if (held.Status() == QXAPI_E_NOT_INIT) return QXAPI_E_NOT_INIT;
    const auto found = std::find(subscribers_.begin(), subscribers_.end(), subscriber);
    if (!subscriber || found == subscribers_.end()) return QXAPI_E_NOT_FOUND;
    delete subscriber;
    // A dispatch under way on this thread (the subscriber's own callback, or
    // another's) walks the list by position: the entry stays until it is
    // over.
    if (dispatching_)
        *found = nullptr;
    else
        subscribers_.erase(found);
    return QXAPI_OK;
}

void QxEventWatcher::Dispatch(int eventType, const XpGlobalEvent& event)
{
    XpGlobalEvent copy = event;
    mutex_->Lock();  // dispatch goes on whatever the lock answers
    dispatching_ = true;
    const size_t count = subscribers_.size();
    for (size_t i = 0; i < count; ++i) {
        const QxEventSubscriber* subscriber = subscribers_[i];
        if (!subscriber || (subscriber->eventMask & eventType) == 0 || !subscriber->callback)
            continue;
        copy.context = subscriber->context;
        subscriber->callback(eventType, &copy);
    }
    dispatching_ = false;
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), nullptr),
                       subscribers_.end());
    mutex_->Unlock();
}
