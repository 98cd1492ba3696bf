#include "svc/QxGlobalEventWatcher.h"

#include "xp/Xp.h"
#include "xp/XpMutexLock.h"

namespace {

constexpr int kGlobalWatcherKind = 2;
constexpr int kServiceEventMask = QXAPI_EVENT_ARRIVAL | QXAPI_EVENT_REMOVAL;
// A device-event source that could not start fails every wait at once: the
// driver thread tries again after this pause, which Stop ends.
constexpr int kWaitRetryMs = 100;
// How long Stop gives the service thread to end once the client's events are
// stopped: enough for a reply that is on its way, short enough that Stop
// ends within about a second when the service never answers.
constexpr int kServiceEndMs = 500;
// A Connect that began just after a Disconnect is not ended by it: the
// Disconnect is repeated at this pace.
constexpr int kDisconnectRetryMs = 50;

// Makes *event, manual-reset, unless made already.
QxStatus MakeEvent(IXpEvent** event)
{
    if (*event) return QXAPI_OK;
    IXpEvent* made = Xp::Instance()->NewEvent();
    const QxStatus created = made->Create(true);
    if (created != QXAPI_OK) {
        delete made;
        return created;
    }
    *event = made;
    return QXAPI_OK;
}

// A record for the next wait: what its producer does not write is zero.
void ClearForWait(XpGlobalEvent* event)
{
    event->reserved1 = 0;
    event->reserved2 = 0;
    event->context = nullptr;
}

}  // namespace

QxGlobalEventWatcher::QxGlobalEventWatcher() : QxGlobalEventWatcher(nullptr) {}

QxGlobalEventWatcher::QxGlobalEventWatcher(QxeSvcClient* client)
    : stop_(false), driverThread_(nullptr), globalEvents_(Xp::Instance()->NewGlobalEvents()),
      serviceThread_(nullptr), client_(nullptr), stopEvent_(nullptr), serviceEnded_(nullptr),
      control_(nullptr), started_(false)
{
    driverThread_ = Xp::Instance()->NewThread();
    client_ = client ? client : new QxeSvcClient();
    serviceThread_ = Xp::Instance()->NewThread();
    // Not the subscribers' mutex, which its owner creates: this one is the
    // watcher's own. Uncreated, it makes Start refuse.
    control_ = Xp::Instance()->NewMutex();
    control_->Create();
}

QxGlobalEventWatcher::~QxGlobalEventWatcher()
{
    Stop();
    delete driverThread_;
    delete globalEvents_;
    delete serviceThread_;
    delete client_;
    delete stopEvent_;
    delete serviceEnded_;
    delete control_;
}

int QxGlobalEventWatcher::GetKind() { return kGlobalWatcherKind; }

QxStatus QxGlobalEventWatcher::MakeEvents()
{
    const QxStatus made = MakeEvent(&stopEvent_);
    return made != QXAPI_OK ? made : MakeEvent(&serviceEnded_);
}

QxStatus QxGlobalEventWatcher::Start()
{
    const XpMutexLock held(control_);
    if (held.Status() == QXAPI_E_NOT_INIT) return QXAPI_E_NOT_INIT;
    // Refused before anything is touched: the threads that run go on as they
    // were, and a Stop still ends them.
    if (started_) return QXAPI_E_EXISTS;
    const QxStatus made = MakeEvents();
    if (made != QXAPI_OK) return made;
    stopEvent_->Reset();
    serviceEnded_->Reset();
    stop_ = false;
    const QxStatus driver = driverThread_->Start(DriverEventThread, this);
    if (driver != QXAPI_OK) return driver;
    started_ = true;
    const QxStatus service = serviceThread_->Start(ServiceEventThread, this);
    if (service != QXAPI_OK) serviceEnded_->Set();
    return service;
}

void QxGlobalEventWatcher::Stop()
{
    const XpMutexLock held(control_);
    stop_ = true;
    if (stopEvent_) stopEvent_->Set();
    if (driverThread_) {
        globalEvents_->Stop();
        driverThread_->Close();
    }
    if (serviceThread_) {
        client_->StopEvents();
        EndServiceThread();
    }
    started_ = false;
}

void QxGlobalEventWatcher::EndServiceThread()
{
    // Stopping the events ends a wait for an event and a registration; a
    // request waiting for the service's reply (the version, as the thread
    // connects) is ended only by a Disconnect, after which the client
    // connects afresh at the next Start. The Disconnect is repeated, as a
    // Connect that began just after one would not be ended by it.
    bool disconnected = false;
    if (started_ && serviceEnded_->WaitTimeout(kServiceEndMs) == QXAPI_E_TIMEOUT) {
        disconnected = true;
        do {
            client_->Disconnect();
        } while (serviceEnded_->WaitTimeout(kDisconnectRetryMs) == QXAPI_E_TIMEOUT);
    }
    serviceThread_->Close();
    // A Connect that came through between two Disconnects is undone too.
    if (disconnected) client_->Disconnect();
}

int QxGlobalEventWatcher::DriverEventThread(void* watcher)
{
    return static_cast<int>(static_cast<QxGlobalEventWatcher*>(watcher)->WatchDevices());
}

int QxGlobalEventWatcher::ServiceEventThread(void* watcher)
{
    auto* self = static_cast<QxGlobalEventWatcher*>(watcher);
    const QxStatus status = self->WatchService();
    self->serviceEnded_->Set();
    return static_cast<int>(status);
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
