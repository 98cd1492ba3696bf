#include "svc/substitute/QxeEventPipes.h"

#include "svc/QxeSvcProtocol.h"
#include "xp/Xp.h"

#include <cctype>
#include <cstring>

namespace {

// A process number as the library formats it (a 32-bit value).
constexpr size_t kMaxProcessDigits = 10;

// Holds the mutex for a scope.
class Locked {
public:
    explicit Locked(IXpMutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
    ~Locked() { mutex_->Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    IXpMutex* mutex_;
};

}  // namespace

QxeEventPipes::QxeEventPipes() : mutex_(Xp::Instance()->NewMutex()) { mutex_->Create(); }

QxeEventPipes::~QxeEventPipes()
{
    pipes_.clear();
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

std::vector<QxeEventPipes::Pipe>::iterator QxeEventPipes::FindLocked(const std::string& name)
{
    auto it = pipes_.begin();
    while (it != pipes_.end() && it->name != name) ++it;
    return it;
}

QxStatus QxeEventPipes::Register(const std::string& name, uint32_t mask, uint32_t requester)
{
    // The name as the library makes it for the requester's process, digit
    // for digit, so that no other spelling of the number passes.
    if (!IsEventPipeName(name) || name != qxe::kEventPipePrefix + std::to_string(requester))
        return QXAPI_E_INVALID_ARG;
    {
        Locked locked(mutex_);
        auto it = FindLocked(name);
        if (mask == 0) {
            if (it != pipes_.end()) pipes_.erase(it);
            return QXAPI_OK;
        }
        // The pipe is still open at the client's end, so its process still
        // runs, and only that process has the number. Opening the pipe
        // again would find its one instance taken, by this connection.
        if (it != pipes_.end() && it->end->Alive()) {
            it->mask = mask;
            return QXAPI_OK;
        }
    }
    // Opened without the lock: it may take a second, and events go on.
    auto end = std::make_unique<QxeEventPipeEnd>();
    const QxStatus opened = end->Open(name);
    if (opened != QXAPI_OK) return opened;
    Locked locked(mutex_);
    auto it = FindLocked(name);
    if (it != pipes_.end()) pipes_.erase(it);
    pipes_.push_back({name, mask, std::move(end)});
    return QXAPI_OK;
}

int QxeEventPipes::Notify(int32_t type, uint64_t id)
{
    std::vector<uint8_t> body(qxe::kEventBodyBytes, 0);
    qxe::PutU64(&body[qxe::kEventIdentityOffset], id);
    qxe::PutI32(&body[qxe::kEventTypeOffset], type);
    Locked locked(mutex_);
    int reached = 0;
    for (auto it = pipes_.begin(); it != pipes_.end();) {
        if ((it->mask & static_cast<uint32_t>(type)) == 0) {
            ++it;
        } else if (it->end->Post(body)) {
            ++reached;
            ++it;
        } else {
            // Dropped by its end, which has said why.
            it = pipes_.erase(it);
        }
    }
    return reached;
}
