#include "svc/substitute/QxeSubstituteService.h"

#include "svc/PipeMessenger.h"
#include "svc/QxeSvcProtocol.h"
#include "xp/Xp.h"
#include "xp/XpText.h"

#include <cstdio>
#include <cstdlib>

using namespace qxe;

namespace {

// After an accept that failed otherwise than by Stop (the system out of pipe
// instances, say), the next try waits this long.
constexpr int kAcceptRetryMs = 100;

std::string RequestPipeName()
{
    char name[kRequestPipeNameBytes];
    XpWideToNarrow(name, kRequestPipeName, sizeof(name));
    return name;
}

}  // namespace

// One client: its connection and the thread that serves it.
struct QxeSubstituteService::Session {
    QxeSubstituteService* service;
    std::unique_ptr<IXpPipeConnection> connection;
    std::unique_ptr<IXpThread> thread;
    std::atomic<bool> ended{false};
};

QxeSubstituteService::QxeSubstituteService(const QxeSubstituteModel::Version& version)
    : model_(version), mutex_(Xp::Instance()->NewMutex()),
      listener_(Xp::Instance()->NewPipeListener()), acceptThread_(Xp::Instance()->NewThread()),
      stopEvent_(Xp::Instance()->NewEvent()), stopping_(false)
{
}

QxeSubstituteService::~QxeSubstituteService() { Stop(); }

QxStatus QxeSubstituteService::Start()
{
    const std::string name = RequestPipeName();
    // Two services on one pipe would each take some of the clients.
    std::unique_ptr<IXpPipeConnection> probe(Xp::Instance()->NewPipeConnection());
    if (probe->Init() == QXAPI_OK && probe->Open(name.c_str()) == QXAPI_OK) return QXAPI_E_EXISTS;
    probe.reset();
    // Run as root (the system), it serves the programs of every user.
    if (mutex_->Create() != QXAPI_OK || stopEvent_->Create(true) != QXAPI_OK ||
        listener_->CreateForAllUsers(name.c_str()) != QXAPI_OK)
        return QXAPI_E_FAILED;
    return acceptThread_->Start(AcceptThread, this) == QXAPI_OK ? QXAPI_OK : QXAPI_E_FAILED;
}

void QxeSubstituteService::Stop()
{
    if (stopping_.exchange(true)) return;
    stopEvent_->Set();
    listener_->Abort();
    acceptThread_->Close();
    EndSessions(true);
}

int QxeSubstituteService::Plug(uint64_t id) { return eventPipes_.Notify(1, id); }

int QxeSubstituteService::Unplug(uint64_t id) { return eventPipes_.Notify(2, id); }

int QxeSubstituteService::AcceptThread(void* service)
{
    static_cast<QxeSubstituteService*>(service)->Accept();
    return QXAPI_OK;
}

void QxeSubstituteService::Accept()
{
    while (!stopping_) {
        IXpPipeConnection* accepted = nullptr;
        const QxStatus waited = listener_->WaitConnect(&accepted);
        if (waited == QXAPI_E_ABORTED) return;
        if (waited != QXAPI_OK) {
            stopEvent_->WaitTimeout(kAcceptRetryMs);
            continue;
        }
        auto* session = new Session{this, std::unique_ptr<IXpPipeConnection>(accepted),
                                    std::unique_ptr<IXpThread>(Xp::Instance()->NewThread())};
        mutex_->Lock();
        sessions_.push_back(session);
        mutex_->Unlock();
        if (session->thread->Start(SessionThread, session) != QXAPI_OK) session->ended = true;
        EndSessions(false);
    }
}

int QxeSubstituteService::SessionThread(void* session)
{
    auto* self = static_cast<Session*>(session);
    self->service->Converse(*self);
    self->ended = true;
    return QXAPI_OK;
}

void QxeSubstituteService::Converse(Session& session)
{
    IXpPipeConnection& connection = *session.connection;
    for (;;) {
        void* request = nullptr;
        int length = 0;
        if (!PipeMessenger::ReceiveOn(connection, &request, &length, -1)) return;
        const std::vector<uint8_t> reply =
            Answer(session, static_cast<uint8_t*>(request), length);
        std::free(request);
        if (!PipeMessenger::SendOn(connection, reply.data(), static_cast<int>(reply.size())))
            return;
    }
}

std::vector<uint8_t> QxeSubstituteService::Answer(Session& session, const uint8_t* request,
                                                  int length)
{
    if (length >= 4 && GetU32(request) == kRegisterEventPipe)
        return RegisterEventPipe(session, request, length);
    mutex_->Lock();
    std::vector<uint8_t> reply = model_.Answer(request, length);
    mutex_->Unlock();
    return reply;
}

std::vector<uint8_t> QxeSubstituteService::RegisterEventPipe(Session& session,
                                                             const uint8_t* request, int length)
{
    if (length != kRequestBytes[kRegisterEventPipe])
        return QxeSubstituteModel::EmptyReply(kRegisterEventPipe, QXAPI_E_INVALID_SIZE);
    wchar_t wide[kEventPipeNameUnits + 1];
    GetUtf16(request + 4, kEventPipeNameUnits, wide);
    char name[kEventPipeNameUnits + 1];
    const uint32_t mask = GetU32(request + 4 + 2 * kEventPipeNameUnits);
    QxStatus status = XpWideToNarrow(name, wide, sizeof(name));
    // Which process asks: a registration is taken only from the process
    // whose pipe it names. Where the system cannot tell, none is taken.
    uint32_t requester = 0;
    if (status == QXAPI_OK) status = session.connection->GetClientProcessId(&requester);
    if (status == QXAPI_OK) status = eventPipes_.Register(name, mask, requester);
    std::printf("event pipe %s, mask %u: %s\n", name, mask, QxStatusName(status));
    return QxeSubstituteModel::EmptyReply(kRegisterEventPipe, status);
}

void QxeSubstituteService::EndSessions(bool all)
{
    mutex_->Lock();
    std::vector<Session*> ending;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (all || (*it)->ended) {
            if (all) (*it)->connection->Abort();
            ending.push_back(*it);
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    mutex_->Unlock();
    for (Session* session : ending) {
        session->thread->Close();
        delete session;
    }
}
