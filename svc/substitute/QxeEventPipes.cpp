#include "svc/substitute/QxeEventPipes.h"

#include "svc/PipeMessenger.h"
#include "svc/QxeSvcProtocol.h"
#include "xp/Xp.h"

#include <cctype>
#include <cstring>
#include <memory>

namespace {

// A process number as the library formats it (a 32-bit value).
constexpr size_t kMaxProcessDigits = 10;
// How long a client's event pipe may take to appear: 100 tries 10 ms apart.
constexpr int kOpenAttempts = 100;
constexpr int kOpenPauseMs = 10;

}  // namespace

QxeEventPipes::QxeEventPipes() : mutex_(Xp::Instance()->NewMutex()) { mutex_->Create(); }

QxeEventPipes::~QxeEventPipes()
{
    for (size_t at = pipes_.size(); at > 0; --at) CloseLocked(at - 1);
    delete mutex_;
}

bool QxeEventPipes::IsEventPipeName(const std::string& name)
{
    // A client names the pipe it serves, and the service opens that name:
    // without this check any client could have the service open any pipe of
    // the machine and write to it.
    const size_t prefix = std::strlen(qxe::kEventPipePrefix);
    if (name.compare(0, prefix, qxe::kEventPipePrefix) != 0) return false;
    const size_t digits = name.size() - prefix;
    if (digits == 0 || digits > kMaxProcessDigits) return false;
    for (size_t i = prefix; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

QxStatus QxeEventPipes::Register(const std::string& name, uint32_t mask)
{
    if (!IsEventPipeName(name)) return QXAPI_E_INVALID_ARG;
    mutex_->Lock();
    size_t at = 0;
    while (at < pipes_.size() && pipes_[at].name != name) ++at;
    QxStatus status = QXAPI_OK;
    if (mask == 0) {
        if (at < pipes_.size()) CloseLocked(at);
    } else if (at < pipes_.size()) {
        pipes_[at].mask = mask;
    } else {
        IXpPipeConnection* connection = Open(name);
        if (connection)
            pipes_.push_back({name, mask, connection});
        else
            status = QXAPI_E_NOT_FOUND;
    }
    mutex_->Unlock();
    return status;
}

int QxeEventPipes::Notify(int32_t type, uint64_t id)
{
    uint8_t body[qxe::kEventBodyBytes] = {};
    qxe::PutU64(body + qxe::kEventIdentityOffset, id);
    qxe::PutI32(body + qxe::kEventTypeOffset, type);
    mutex_->Lock();
    int reached = 0;
    for (size_t at = pipes_.size(); at > 0; --at) {
        Pipe& pipe = pipes_[at - 1];
        if ((pipe.mask & static_cast<uint32_t>(type)) == 0) continue;
        if (PipeMessenger::SendOn(*pipe.connection, body, sizeof(body)))
            ++reached;
        else
            CloseLocked(at - 1);
    }
    mutex_->Unlock();
    return reached;
}

IXpPipeConnection* QxeEventPipes::Open(const std::string& name)
{
    std::unique_ptr<IXpPipeConnection> connection(Xp::Instance()->NewPipeConnection());
    std::unique_ptr<IXpEvent> pause(Xp::Instance()->NewEvent());
    if (connection->Init() != QXAPI_OK || pause->Create(true) != QXAPI_OK) return nullptr;
    // A client registers its pipe once its thread that accepts on it has
    // begun, which may be just before that thread's first instance of the
    // pipe exists: a pipe not found is tried again for a short while.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const QxStatus opened = connection->Open(name.c_str());
        if (opened == QXAPI_OK) return connection.release();
        if (opened != QXAPI_E_NOT_FOUND) break;
        pause->WaitTimeout(kOpenPauseMs);
    }
    return nullptr;
}

void QxeEventPipes::CloseLocked(size_t at)
{
    delete pipes_[at].connection;
    pipes_.erase(pipes_.begin() + static_cast<std::ptrdiff_t>(at));
}
