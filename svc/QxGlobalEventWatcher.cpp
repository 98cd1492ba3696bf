#include "svc/QxGlobalEventWatcher.h"

#include "xp/Xp.h"

namespace {

constexpr int kGlobalWatcherKind = 2;
constexpr int kServiceEventMask = QXAPI_EVENT_ARRIVAL | QXAPI_EVENT_REMOVAL;
// A device-event source that could not start fails every wait at once: the
// driver thread tries again after this pause, which Stop ends.
constexpr int kWaitRetryMs = 100;

// A record for the next wait: what its producer does not write is zero.
void ClearForWait(XpGlobalEvent* event)
{
    event->reserved1 = 0;
    event->reserved2 = 0;
    event->context = nullptr;
}

}  // namespace

QxGlobalEventWatcher::QxGlobalEventWatcher()
    : stop_(false), driverThread_(nullptr), globalEvents_(Xp::Instance()->NewGlobalEvents()),
      serviceThread_(nullptr), client_(nullptr), stopEvent_(nullptr)
{
    driverThread_ = Xp::Instance()->NewThread();
    client_ = new QxeSvcClient();
    serviceThread_ = Xp::Instance()->NewThread();
}

QxGlobalEventWatcher::~QxGlobalEventWatcher()
{
    Stop();
    delete driverThread_;
    delete globalEvents_;
    delete serviceThread_;
    delete client_;
    delete stopEvent_;
}

int QxGlobalEventWatcher::GetKind() { return kGlobalWatcherKind; }

QxStatus QxGlobalEventWatcher::Start()
{
    if (!stopEvent_) {
        IXpEvent* made = Xp::Instance()->NewEvent();
        const QxStatus created = made->Create(true);
        if (created != QXAPI_OK) {
            delete made;
            return created;
        }
        stopEvent_ = made;
    }
    stopEvent_->Reset();
    stop_ = false;
    const QxStatus driver = driverThread_->Start(DriverEventThread, this);
    if (driver != QXAPI_OK) return driver;
    return serviceThread_->Start(ServiceEventThread, this);
}

void QxGlobalEventWatcher::Stop()
{
    stop_ = true;
    if (stopEvent_) stopEvent_->Set();
    if (driverThread_) {
        globalEvents_->Stop();
        driverThread_->Close();
    }
    if (serviceThread_) {
        client_->StopEvents();
        serviceThread_->Close();
    }
}

int QxGlobalEventWatcher::DriverEventThread(void* watcher)
{
    return static_cast<int>(static_cast<QxGlobalEventWatcher*>(watcher)->WatchDevices());
}

int QxGlobalEventWatcher::ServiceEventThread(void* watcher)
{
    return static_cast<int>(static_cast<QxGlobalEventWatcher*>(watcher)->WatchService());
}

QxStatus QxGlobalEventWatcher::WatchDevices()
{
    // The source's window and message loop belong to the thread that starts
    // it: this one. A source that cannot start fails its waits, which are
    // tried again at a pace until Stop.
    globalEvents_->Start();
    XpGlobalEvent event{};
    int type = 0;
    QxStatus status = QXAPI_OK;
    while (!stop_) {
        ClearForWait(&event);
        status = globalEvents_->WaitEvent(&type, &event);
        if (status == QXAPI_OK)
            Dispatch(type, event);
        else if (!stop_)
            stopEvent_->WaitTimeout(kWaitRetryMs);
    }
    // Only this thread can end the window, should Stop have come before the
    // loop took its close: whatever is still queued goes with it.
    do {
        globalEvents_->Stop();
    } while (globalEvents_->WaitEvent(&type, &event) == QXAPI_OK);
    return status;
}

QxStatus QxGlobalEventWatcher::WatchService()
{
    QxStatus status = QXAPI_OK;
    if (!client_->IsConnected()) status = client_->Connect();
    if (status != QXAPI_OK) return status;
    status = client_->EnableEvents(kServiceEventMask);
    XpGlobalEvent event{};
    int type = 0;
    while (status == QXAPI_OK && !stop_) {
        ClearForWait(&event);
        status = client_->WaitEvent(&type, &event);
        if (status == QXAPI_OK) Dispatch(type, event);
    }
    // Events enabled after Stop took the pipe down must not stay on.
    if (stop_) client_->StopEvents();
    return status;
}
