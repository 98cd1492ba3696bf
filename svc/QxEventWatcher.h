#ifndef QX_SVC_QXEVENTWATCHER_H
#define QX_SVC_QXEVENTWATCHER_H

#include "xp/IXpMutex.h"
#include "xp/QxStatus.h"
#include "xp/XpGlobalEvent.h"

#include <cstdint>
#include <vector>

// A subscriber's callback: the event type and the watcher's copy of the
// event record, whose context is the subscriber's. It runs on a watcher
// thread with the watcher's mutex held; the record lives only for the call.
typedef void (*QxEventCallback)(int eventType, XpGlobalEvent* event);

// One subscriber of a watcher.
struct QxEventSubscriber {
    int32_t eventMask;  // the event types wanted, as bits (QXAPI_EVENT_*)
    int32_t reserved;   // not read; zero
    void* context;      // handed back in each event record
    QxEventCallback callback;  // null: none, the subscriber is passed over
};

// Hands device events to subscribers: each is called for every event whose
// type has a bit in common with its mask, in the order in which the
// subscribers were added. The subscriber list is guarded by the watcher's
// mutex, which its owner creates (IXpMutex::Create) before the watcher
// starts; every callback runs with it held, so no two callbacks of one
// watcher run at once. A callback may add and remove subscribers of its own
// watcher; it must not stop the watcher, which waits for the very thread
// that runs the callback.
class QxEventWatcher {
public:
    // Makes the mutex (not created) through Xp; no subscribers.
    QxEventWatcher();
    // Frees the subscribers left and the mutex.
    virtual ~QxEventWatcher();

    virtual int GetKind() = 0;
    // Starts the watcher's threads.
    virtual QxStatus Start() = 0;
    // Stops them and waits for them to end.
    virtual void Stop() = 0;

    // The mutex around the subscriber list.
    IXpMutex* Mutex() const { return mutex_; }

    // Adds a subscriber at the end of the list. *subscriber receives its
    // record, which stays the watcher's: it names the subscriber to
    // RemoveSubscriber and is freed by it. QXAPI_E_INVALID_ARG without
    // subscriber; QXAPI_E_NOT_INIT while the mutex is not created. When
    // memory runs out, std::bad_alloc with the watcher as it was.
    QxStatus AddSubscriber(int eventMask, void* context, QxEventCallback callback,
                           QxEventSubscriber** subscriber);
    // Removes and frees a subscriber, which gets no call from then on, also
    // when its own callback removes it. QXAPI_E_NOT_FOUND when it is not one
    // of this watcher's; QXAPI_E_NOT_INIT while the mutex is not created.
    QxStatus RemoveSubscriber(QxEventSubscriber* subscriber);

    QxEventWatcher(const QxEventWatcher&) = delete;
    QxEventWatcher& operator=(const QxEventWatcher&) = delete;

protected:
    // Calls every subscriber whose mask has a bit of eventType, each with a
    // copy of event that carries its own context. Subscribers added by a
    // callback are called from the next event on.
    void Dispatch(int eventType, const XpGlobalEvent& event);

private:
    IXpMutex* mutex_;
    // In the order of addition. A subscriber removed while a dispatch runs
    // leaves a null entry behind, dropped once the dispatch is over.
    std::vector<QxEventSubscriber*> subscribers_;
    bool dispatching_;
};

#endif
