#ifndef QX_SVC_QXGLOBALEVENTWATCHER_H
#define QX_SVC_QXGLOBALEVENTWATCHER_H

#include "svc/QxEventWatcher.h"
#include "svc/QxeSvcClient.h"
#include "xp/IXpEvent.h"
#include "xp/IXpGlobalEvents.h"
#include "xp/IXpThread.h"

#include <atomic>

// Watches everything the process can learn about devices: on one thread the
// arrivals and removals of the platform's device-event source (device kinds
// 0 and 1), on another the events of the device service (kind 3), which the
// thread connects to and enables events with, for both types. Both threads
// hand their events to the subscribers.
//
// Building the watcher starts, opens and connects nothing. Start and Stop
// may come from any thread, also at once (the watcher is the process's, held
// by the registry): they take turns, so a Start that meets a Stop starts
// afresh once the Stop is over. Neither may come from a callback, which runs
// on the very thread that Stop waits for.
class QxGlobalEventWatcher : public QxEventWatcher {
public:
    // Makes, in this order, the device-event source, the driver thread, the
    // service client (not connected) and the service thread.
    QxGlobalEventWatcher();
    // Stops, then deletes the driver thread, the source, the service thread
    // and the client.
    ~QxGlobalEventWatcher() override;

    // 2, the global watcher's kind.
    int GetKind() override;
    // Starts the driver thread, then the service thread; the status of the
    // first that fails (the driver thread then runs until Stop), else
    // QXAPI_OK. QXAPI_E_EXISTS while started, changing nothing.
    QxStatus Start() override;
    // Ends both threads and waits for them; takes the client's event pipe
    // down. A service thread still waiting for the service's reply after a
    // short while has its request ended by disconnecting the client, which
    // connects afresh at the next Start: Stop ends within a few seconds even
    // when the service never answers. Does nothing that needs waiting when
    // never started.
    void Stop() override;

    // The threads' procedures; watcher is the QxGlobalEventWatcher. Their
    // result is the status of their last call.
    static int DriverEventThread(void* watcher);
    static int ServiceEventThread(void* watcher);

protected:
    // As the public constructor, but with client (owned, deleted with the
    // watcher) in place of a client of its own, so that a test can steer the
    // service's side to moments that a real service cannot be held at.
    explicit QxGlobalEventWatcher(QxeSvcClient* client);

private:
    // Makes the stop and service-ended events, the first time; their status.
    QxStatus MakeEvents();
    // Waits for the service thread to end, disconnecting the client when a
    // request keeps it, and closes the thread.
    void EndServiceThread();
    QxStatus WatchDevices();
    QxStatus WatchService();

    std::atomic<bool> stop_;
    IXpThread* driverThread_;
    IXpGlobalEvents* globalEvents_;
    IXpThread* serviceThread_;
    QxeSvcClient* client_;
    // Set by Stop, to end a pause of the driver thread between failed waits.
    // Made by the first Start.
    IXpEvent* stopEvent_;
    // Set by the service thread as it ends, and by a Start that could not
    // start it. Made by the first Start.
    IXpEvent* serviceEnded_;
    // Held by Start and Stop throughout, so that they take turns; created
    // with the watcher.
    IXpMutex* control_;
    // From a Start that started the driver thread to the next Stop; under
    // control_.
    bool started_;
};

#endif
