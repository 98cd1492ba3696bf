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
// come from one controlling thread, never from a callback.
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
    // QXAPI_OK. QXAPI_E_EXISTS while started.
    QxStatus Start() override;
    // Ends both threads and waits for them; takes the client's event pipe
    // down. Does nothing that needs waiting when never started.
    void Stop() override;

    // The threads' procedures; watcher is the QxGlobalEventWatcher. Their
    // result is the status of their last call.
    static int DriverEventThread(void* watcher);
    static int ServiceEventThread(void* watcher);

private:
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
};

#endif
