#include "svc/QxeSvcClient.h"

#include "svc/QxeSvcProtocol.h"
#include "xp/Xp.h"
#include "xp/XpText.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qxe;

namespace {

constexpr int kOldestMajor = 2;
constexpr int kOldestMinor = 2;
constexpr int kOldestPatch = 3;

// How long WaitEvent, finding no event connection, waits for the accept
// thread before it gives up.
constexpr int kAcceptStartMs = 10;
// How long EnableEvents waits for its accept thread to offer the pipe, and
// then, once the service has said it is connected, for that thread to have
// taken the connection. A thread that has been started runs soon, but on a busy
// machine not always within a few milliseconds; these bounds are for a
// thread or a service that never comes.
constexpr int kAcceptThreadWaitMs = 5000;
constexpr int kAcceptPollMs = 10;
// How long a stop of the events waits for the request pipe, which another
// thread's request may hold, and then for the reply to its unregistration.
// A request that the service answers within the first gets its reply; a
// service that does not answer holds up neither the stop nor, beyond these,
// the caller. A stop that cannot have the pipe in time closes its event pipe
// unannounced: the service finds it gone when it next sends an event.
constexpr int kUnregisterTurnMs = 1000;
constexpr int kUnregisterReplyMs = 1000;
// The prefix that names a pipe as a path.
constexpr char kPipePathPrefix[] = "\\\\.\\pipe\\";
// Event messages: a 2-byte length, then a body of 16 to 1024 bytes, of which
// those of 24 bytes beginning with a zero word are events.
constexpr int kEventHeaderBytes = 2;
constexpr int kMinEventBodyBytes = 16;
constexpr int kMaxEventBodyBytes = 1024;
constexpr int kEventBodyTimeoutMs = 500;
// An accept that failed otherwise than by an abort (the listener could not
// be made, the system is out of pipe instances) would most likely fail again
// at once: the accept thread waits this long before the next try.
constexpr int kAcceptRetryMs = 100;

// Offsets of the name fields.
constexpr int kLongNameOffset = 4;
constexpr int kShortNameOffset = 16;

// The mutex in slot, made by whichever thread first asks for it; null when
// none can be created.
IXpMutex* SharedMutex(std::atomic<IXpMutex*>& slot)
{
    IXpMutex* mutex = slot.load();
    if (mutex) return mutex;
    IXpMutex* made = Xp::Instance()->NewMutex();
    if (made->Create() == QXAPI_OK && slot.compare_exchange_strong(mutex, made)) return made;
    delete made;
    return mutex;
}

void DeleteMutex(std::atomic<IXpMutex*>& slot)
{
    if (IXpMutex* mutex = slot.exchange(nullptr)) {
        mutex->Close();
        delete mutex;
    }
}

// Holds a mutex, when there is one, for its scope.
class Held {
public:
    explicit Held(IXpMutex* mutex) : mutex_(mutex)
    {
        if (mutex_) mutex_->Lock();
    }
    ~Held()
    {
        if (mutex_) mutex_->Unlock();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    IXpMutex* mutex_;
};

// A request of its command's size, zero-filled (the bytes the client does not
// set carry no meaning), with the command number in front.
std::vector<uint8_t> NewRequest(uint32_t command)
{
    std::vector<uint8_t> request(static_cast<size_t>(kRequestBytes[command]), 0);
    PutU32(request.data(), command);
    return request;
}

// Whether name fits a field of fieldBytes with its terminator; the caller's
// text is read no further than the field.
bool NameFits(const char* name, int fieldBytes)
{
    return std::memchr(name, '\0', static_cast<size_t>(fieldBytes)) != nullptr;
}

void PutName(uint8_t* field, const char* name) { std::memcpy(field, name, std::strlen(name) + 1); }

// The service counts devices from 1: an index goes as itself plus one, in 32
// bits. The sum is taken unsigned, so that the largest index wraps to the
// smallest number instead of overflowing.
void PutIndex(uint8_t* field, int index) { PutU32(field, static_cast<uint32_t>(index) + 1u); }

// Command 3 for the event pipe pipeName and mask.
std::vector<uint8_t> NewRegistration(const char* pipeName, int mask)
{
    std::vector<uint8_t> request = NewRequest(kRegisterEventPipe);
    wchar_t wide[kEventPipeNameUnits];
    XpNarrowToWide(wide, pipeName, kEventPipeNameUnits);
    PutUtf16(&request[4], kEventPipeNameUnits, wide);
    PutU32(&request[4 + 2 * kEventPipeNameUnits], static_cast<uint32_t>(mask));
    return request;
}

// Reads and drops the count bytes of a body too long for an event, all within
// the body's time-out. One byte at a time: the peer's writes end the pipe's
// messages, and a read that runs across the end of one fails without telling
// how much it took. Bodies this long are no event of the service's and do not
// come in its ordinary course.
QxStatus DiscardEventBody(IXpPipeConnection& connection, int count)
{
    const DWORD start = GetTickCount();
    for (int left = count; left > 0; --left) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= DWORD(kEventBodyTimeoutMs)) return QXAPI_E_TIMEOUT;
        uint8_t dropped = 0;
        const QxStatus read = connection.Read(&dropped, 1, kEventBodyTimeoutMs - int(elapsed));
        if (read != QXAPI_OK) return read;
    }
    return QXAPI_OK;
}

}  // namespace

// A reply block from the messenger, freed when it goes.
class QxeSvcClient::Reply {
public:
    Reply() = default;
    ~Reply() { std::free(block_); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void** Block() { return &block_; }
    int* Length() { return &length_; }
    int Size() const { return length_; }
    const uint8_t* At(int offset) const { return static_cast<const uint8_t*>(block_) + offset; }
    QxStatus Status() const { return GetU32(At(kStatusOffset)); }
    int32_t I32(int offset) const { return GetI32(At(offset)); }

private:
    void* block_ = nullptr;
    int length_ = 0;
};

QxeSvcClient::QxeSvcClient()
    : connected_(false), requestMutex_(nullptr), pipeOpen_(false), pipeGeneration_(0),
      reopenRequestPipe_(false), heldMutex_(nullptr), pipeUse_(PipeUse::kNone), cut_(false),
      closings_(0), eventStops_(0), stopEvents_(false), eventMask_(0),
      registrationSent_(false), eventPipeName_(), eventConnection_(nullptr),
      eventListener_(nullptr), acceptThread_(nullptr), acceptEvent_(nullptr),
      eventControl_(nullptr), eventLock_(nullptr), acceptPause_(nullptr), acceptRunning_(false),
      eventPipeTakedowns_(0)
{
}

QxeSvcClient::~QxeSvcClient()
{
    // No other call is under way (the caller ends them with Disconnect and
    // waits for them to return): what is left to end is the client's own
    // accept thread, which taking the event pipe down ends.
    Disconnect();
    if (requestMutex_) {
        requestMutex_->Close();
        delete requestMutex_;
    }
    DeleteMutex(eventLock_);
    DeleteMutex(eventControl_);
}

QxStatus QxeSvcClient::Connect()
{
    if (connected_) return QXAPI_OK;
    uint64_t generation = 0;
    const QxStatus opened = OpenForConnect(&generation);
    if (opened != QXAPI_OK) return opened;
    int major = 0, minor = 0, patch = 0, build = 0;
    QxStatus result = GetVersion(&major, &minor, &patch, &build);
    if (!QxFailed(result)) result = CheckVersion(major, minor, patch, build);
    return FinishConnect(generation, result);
}

QxStatus QxeSvcClient::OpenForConnect(uint64_t* generation)
{
    // Without its lock the turns would not keep threads apart.
    if (turns_.Status() != QXAPI_OK) return turns_.Status();
    const QxStatus turn = TakeTurn(PipeUse::kOpen, -1);
    if (turn != QXAPI_OK) return turn;
    QxStatus result = QXAPI_OK;
    if (!Init()) {
        result = QXAPI_E_NO_SERVICE;
    } else if (!requestMutex_) {
        result = MakeRequestMutex();
    }
    // A pipe still open here is another Connect's, under way.
    if (result == QXAPI_OK && (pipeOpen_ || !OpenRequestPipe())) result = QXAPI_E_NO_SERVICE;
    if (result == QXAPI_OK) {
        pipeOpen_ = true;
        *generation = ++pipeGeneration_;
    }
    GiveTurn();
    return result;
}

QxStatus QxeSvcClient::MakeRequestMutex()
{
    IXpMutex* mutex = Xp::Instance()->NewMutex();
    const QxStatus created = mutex->Create();
    if (created != QXAPI_OK) {
        delete mutex;
        return created;
    }
    requestMutex_ = mutex;
    return QXAPI_OK;
}

QxStatus QxeSvcClient::FinishConnect(uint64_t generation, QxStatus outcome)
{
    TakeTurn(PipeUse::kClose, -1);
    // A Disconnect meanwhile closed the pipe this Connect opened: whatever
    // the version request made of that (a refusal, or no request at all), the
    // Disconnect ended this Connect.
    const bool ours = pipeOpen_ && pipeGeneration_ == generation;
    if (!ours) outcome = QXAPI_E_ABORTED;
    if (outcome == QXAPI_OK) {
        connected_ = true;
    } else if (ours) {
        // Nothing of a failed Connect stays open to refuse the next one.
        ClosePipeInTurn();
    }
    GiveTurn();
    return outcome;
}

QxStatus QxeSvcClient::Disconnect()
{
    BeginStop(closings_, true);
    // The event pipe goes first, while the client still counts as connected,
    // so that the service is told.
    stopEvents_ = true;
    CloseEventPipe();
    CloseRequestPipe();
    EndStop(closings_);
    return QXAPI_OK;
}

void QxeSvcClient::CloseRequestPipe()
{
    TakeTurn(PipeUse::kClose, -1);
    ClosePipeInTurn();
    connected_ = false;
    GiveTurn();
}

void QxeSvcClient::ClosePipeInTurn()
{
    Close();
    pipeOpen_ = false;
    reopenRequestPipe_ = false;  // Connect opens it
}

bool QxeSvcClient::IsConnected() { return connected_; }

QxStatus QxeSvcClient::CheckVersion(int major, int minor, int patch, int /*build*/)
{
    if (major != kOldestMajor) return major > kOldestMajor ? QXAPI_OK : QXAPI_E_SERVICE_VERSION;
    if (minor != kOldestMinor) return minor > kOldestMinor ? QXAPI_OK : QXAPI_E_SERVICE_VERSION;
    return patch >= kOldestPatch ? QXAPI_OK : QXAPI_E_SERVICE_VERSION;
}

bool QxeSvcClient::OpenRequestPipe()
{
    char name[kRequestPipeNameBytes];
    if (XpWideToNarrow(name, kRequestPipeName, sizeof(name)) != QXAPI_OK || !Open(name))
        return false;
    // Any user can serve the well-known name first; only a service run as
    // this user or as the system is taken for the device service.
    if (ServerIsTrusted()) {
        reopenRequestPipe_ = false;
        return true;
    }
    Close();
    return false;
}

bool QxeSvcClient::Transact(const void* request, int length, void** reply, int* replyLength)
{
    return ExchangeInTurn(PipeUse::kRequest, request, length, reply, replyLength, -1) == QXAPI_OK;
}

QxStatus QxeSvcClient::ExchangeInTurn(PipeUse use, const void* request, int length, void** reply,
                                      int* replyLength, int timeoutMs, int turnWaitMs)
{
    if (!reply || !replyLength) return QXAPI_E_FAILED;
    *reply = nullptr;
    *replyLength = 0;
    if (!request || length < 0) return QXAPI_E_FAILED;
    const QxStatus turn = TakeTurn(use, turnWaitMs);
    if (turn != QXAPI_OK) return turn;
    const QxStatus exchanged = SendAndReceive(request, length, reply, replyLength, timeoutMs);
    const bool cut = GiveTurn();
    // A reply that came whole before the cut counts.
    return cut && exchanged != QXAPI_OK ? QXAPI_E_ABORTED : exchanged;
}

QxStatus QxeSvcClient::SendAndReceive(const void* request, int length, void** reply,
                                      int* replyLength, int timeoutMs)
{
    if (reopenRequestPipe_) {
        Close();
        if (!OpenRequestPipe()) return QXAPI_E_FAILED;
    }
    // Whatever an earlier exchange left behind (a late reply to a request
    // given up) must not pass for this request's reply.
    Flush();
    if (Send(request, length) && Receive(reply, replyLength, timeoutMs)) return QXAPI_OK;
    // The pipe may hold half a message now, or the reply may come later:
    // the next request starts on a fresh connection. An exchange that was
    // cut or timed out does not wait for the opening, which may take a
    // while: the next request opens it.
    Close();
    if (WasCut() || timeoutMs >= 0)
        reopenRequestPipe_ = true;
    else
        reopenRequestPipe_ = !OpenRequestPipe();
    return QXAPI_E_FAILED;
}

QxStatus QxeSvcClient::TakeTurn(PipeUse use, int waitMs)
{
    {
        const XpMonitor::Held held(turns_);
        const auto free = [this, use] { return pipeUse_ == PipeUse::kNone || TurnRefused(use); };
        if (!turns_.Wait(free, waitMs)) return QXAPI_E_TIMEOUT;
        if (TurnRefused(use)) return QXAPI_E_ABORTED;
        pipeUse_ = use;
        cut_ = false;
    }
    // Taken by the turn's holder alone, so never waited for; held as the
    // mutex of the request and its reply. Connect makes it in its turn.
    heldMutex_ = requestMutex_;
    if (heldMutex_) heldMutex_->Lock();
    return QXAPI_OK;
}

bool QxeSvcClient::TurnRefused(PipeUse use) const
{
    switch (use) {
    case PipeUse::kRegistration:
        if (eventStops_ > 0) return true;
        [[fallthrough]];
    case PipeUse::kRequest:
        return closings_ > 0 || !pipeOpen_;
    case PipeUse::kUnregistration:
        return !pipeOpen_;
    case PipeUse::kOpen:
        return closings_ > 0;
    case PipeUse::kClose:
    case PipeUse::kNone:
        break;
    }
    return false;
}

bool QxeSvcClient::GiveTurn()
{
    if (heldMutex_) heldMutex_->Unlock();
    heldMutex_ = nullptr;
    const XpMonitor::Held held(turns_);
    const bool cut = cut_;
    // The abort was meant for this exchange alone: the next one must not
    // fail for it.
    if (cut) Init();
    cut_ = false;
    pipeUse_ = PipeUse::kNone;
    turns_.NotifyAll();
    return cut;
}

bool QxeSvcClient::WasCut()
{
    const XpMonitor::Held held(turns_);
    return cut_;
}

void QxeSvcClient::CutExchange(bool requestsToo)
{
    // Under the turn's lock, so that the abort reaches the exchange that
    // holds the turn now and no other.
    const bool cuttable = pipeUse_ == PipeUse::kRegistration ||
                          (requestsToo && pipeUse_ == PipeUse::kRequest);
    if (!cuttable) return;
    cut_ = true;
    Abort();
}

void QxeSvcClient::BeginStop(int& stops, bool requestsToo)
{
    const XpMonitor::Held held(turns_);
    ++stops;
    CutExchange(requestsToo);
    turns_.NotifyAll();
}

void QxeSvcClient::EndStop(int& stops)
{
    const XpMonitor::Held held(turns_);
    --stops;
    turns_.NotifyAll();
}

bool QxeSvcClient::Closing()
{
    const XpMonitor::Held held(turns_);
    return closings_ > 0;
}

bool QxeSvcClient::EventsStopping()
{
    const XpMonitor::Held held(turns_);
    return eventStops_ > 0 || closings_ > 0;
}

void QxeSvcClient::UnregisterEventPipe()
{
    const std::vector<uint8_t> request = NewRegistration(eventPipeName_, 0);
    Reply reply;
    ExchangeInTurn(PipeUse::kUnregistration, request.data(), static_cast<int>(request.size()),
                   reply.Block(), reply.Length(), kUnregisterReplyMs, kUnregisterTurnMs);
}

QxStatus QxeSvcClient::RunCommand(const std::vector<uint8_t>& request, Reply* reply)
{
    const uint32_t command = GetU32(request.data());
    // A registration is the event pipe's business: a stop of the events
    // ends it, where it leaves other requests alone.
    const PipeUse use = command == kRegisterEventPipe ? PipeUse::kRegistration : PipeUse::kRequest;
    const QxStatus exchanged = ExchangeInTurn(use, request.data(), static_cast<int>(request.size()),
                                              reply->Block(), reply->Length(), -1);
    if (exchanged != QXAPI_OK) return exchanged;
    return reply->Size() == kReplyBytes[command] ? QXAPI_OK : QXAPI_E_FAILED;
}

QxStatus QxeSvcClient::GetVersion(int* major, int* minor, int* patch, int* build)
{
    if (!pipeOpen_) return QXAPI_E_NOT_INIT;
    if (!major || !minor || !patch || !build) return QXAPI_E_INVALID_ARG;
    const std::vector<uint8_t> request = NewRequest(kGetVersion);
    Reply reply;
    const QxStatus exchanged = RunCommand(request, &reply);
    if (exchanged != QXAPI_OK) return exchanged;
    *major = reply.I32(8);
    *minor = reply.I32(12);
    *patch = reply.I32(16);
    *build = reply.I32(20);
    return reply.Status();
}

QxStatus QxeSvcClient::Command1(const char* name, int first, int second, int third, int index,
                                uint64_t* id, int* out1, int* out2)
{
    if (!connected_) return QXAPI_E_NOT_INIT;
    if (!name || !id || !out1 || !out2) return QXAPI_E_INVALID_ARG;
    if (!NameFits(name, kLongNameBytes)) return QXAPI_E_BUF_TOO_SMALL;
    std::vector<uint8_t> request = NewRequest(1);
    PutName(&request[kLongNameOffset], name);
    PutI32(&request[56], first);
    PutI32(&request[60], second);
    PutI32(&request[64], third);
    PutIndex(&request[68], index);
    Reply reply;
    const QxStatus exchanged = RunCommand(request, &reply);
    if (exchanged != QXAPI_OK) return exchanged;
    *id = GetU64(reply.At(8));
    *out1 = reply.I32(16);
    *out2 = reply.I32(20);
    return reply.Status();
}

QxStatus QxeSvcClient::Command2(char* text1, char* text2)
{
    constexpr int kTextBytes = 100;
    if (!connected_) return QXAPI_E_NOT_INIT;
    if (!text1 || !text2) return QXAPI_E_INVALID_ARG;
    const std::vector<uint8_t> request = NewRequest(2);
    Reply reply;
    const QxStatus exchanged = RunCommand(request, &reply);
    if (exchanged != QXAPI_OK) return exchanged;
    // Each text is read up to its terminator or its field's end, whichever
    // comes first; one that does not convert or fit leaves an empty string.
    wchar_t wide[kWideTextUnits + 1];
    GetUtf16(reply.At(8), kWideTextUnits, wide);
    XpWideToNarrow(text1, wide, kTextBytes);
    GetUtf16(reply.At(8 + 2 * kWideTextUnits), kWideTextUnits, wide);
    XpWideToNarrow(text2, wide, kTextBytes);
    return reply.Status();
}

QxStatus QxeSvcClient::Command4(const int* param, uint64_t id, int index, int* out1, int* out2)
{
    if (!connected_) return QXAPI_E_NOT_INIT;
    if (!param || !out1 || !out2) return QXAPI_E_INVALID_ARG;
    std::vector<uint8_t> request = NewRequest(4);
    PutI32(&request[4], *param);
    PutU64(&request[8], id);
    PutIndex(&request[16], index);
    Reply reply;
    const QxStatus exchanged = RunCommand(request, &reply);
    if (exchanged != QXAPI_OK) return exchanged;
    *out1 = reply.I32(8);
    *out2 = reply.I32(12);
    return reply.Status();
}

QxStatus QxeSvcClient::Command5(uint64_t id, int index, int value)
{
    if (!connected_) return QXAPI_E_NOT_INIT;
    std::vector<uint8_t> request = NewRequest(5);
    PutU64(&request[8], id);
    PutIndex(&request[16], index);
    PutI32(&request[20], value);
    Reply reply;
    const QxStatus exchanged = RunCommand(request, &reply);
    return exchanged != QXAPI_OK ? exchanged : reply.Status();
}

QxStatus QxeSvcClient::Command6(uint64_t id, int index, int mode, int value)
{
    if (!connected_) return QXAPI_E_NOT_INIT;
    if (mode < 1 || mode > 3) return QXAPI_E_NOT_SUPPORTED;
    std::vector<uint8_t> request = NewRequest(6);
    PutU64(&request[8], id);
    PutIndex(&request[16], index);
    PutI32(&request[20], value);
    PutI32(&request[24], mode - 1);
    Reply reply;
    const QxStatus exchanged = RunCommand(request, &reply);
    return exchanged != QXAPI_OK ? exchanged : reply.Status();
}

QxStatus QxeSvcClient::Command7(int first, int second, int third, const char* name, int index,
                                char* text, int* textLength, int* out)
{
    if (!connected_) return QXAPI_E_NOT_INIT;
    if (!textLength || !out) return QXAPI_E_INVALID_ARG;
    const int capacity = *textLength;
    *textLength = 0;
    if (!name || (!text && capacity > 0)) return QXAPI_E_INVALID_ARG;
    if (!NameFits(name, kLongNameBytes)) return QXAPI_E_BUF_TOO_SMALL;
    std::vector<uint8_t> request = NewRequest(7);
    PutName(&request[kLongNameOffset], name);
    PutI32(&request[56], first);
    PutI32(&request[60], third);
    PutI32(&request[64], second);
    PutIndex(&request[68], index);
    Reply reply;
    const QxStatus exchanged = RunCommand(request, &reply);
    if (exchanged != QXAPI_OK) return exchanged;
    *out = reply.I32(8);
    if (QxFailed(reply.Status())) return reply.Status();
    // A text without its terminator ends with its field.
    const char* field = reinterpret_cast<const char*>(reply.At(12));
    const void* end = std::memchr(field, '\0', kNarrowTextBytes);
    const int n = end ? static_cast<int>(static_cast<const char*>(end) - field) : kNarrowTextBytes;
    *textLength = n;
    if (n >= capacity) return QXAPI_E_BUF_TOO_SMALL;
    std::memcpy(text, field, static_cast<size_t>(n));
    text[n] = '\0';
    return reply.Status();
}

QxStatus QxeSvcClient::Command8(uint64_t id)
{
    if (!connected_) return QXAPI_E_NOT_INIT;
    std::vector<uint8_t> request = NewRequest(8);
    PutU64(&request[8], id);
    Reply reply;
    const QxStatus exchanged = RunCommand(request, &reply);
    return exchanged != QXAPI_OK ? exchanged : reply.Status();
}

QxStatus QxeSvcClient::Command9(uint64_t id, int value, const char* name, void* data,
                                int* dataLength)
{
    if (!connected_) return QXAPI_E_NOT_INIT;
    if (!name || !data || !dataLength) return QXAPI_E_INVALID_ARG;
    if (!NameFits(name, kShortNameBytes)) return QXAPI_E_BUF_TOO_SMALL;
    std::vector<uint8_t> request = NewRequest(9);
    PutU64(&request[8], id);
    PutName(&request[kShortNameOffset], name);
    PutI32(&request[24], value);
    Reply reply;
    const QxStatus exchanged = RunCommand(request, &reply);
    if (exchanged != QXAPI_OK) return exchanged;
    // The service says how much of its 256 bytes count; a length outside
    // them is no reply of the service's, and nothing of it is used.
    const int32_t n = reply.I32(8);
    if (n < 0 || n > kMaxDataBytes) return QXAPI_E_FAILED;
    QxStatus result = reply.Status();
    if (*dataLength != 0 && *dataLength < n)
        result = QXAPI_E_BUF_TOO_SMALL;
    else
        std::memcpy(data, reply.At(12), static_cast<size_t>(n));
    *dataLength = n;
    return result;
}

QxStatus QxeSvcClient::Command10(uint64_t id, int value, bool flag, const char* name,
                                 const void* data, int length)
{
    if (!connected_) return QXAPI_E_NOT_INIT;
    if (!name || (!data && length > 0)) return QXAPI_E_INVALID_ARG;
    if (!NameFits(name, kShortNameBytes) || static_cast<unsigned>(length) > kMaxDataBytes)
        return QXAPI_E_BUF_TOO_SMALL;
    std::vector<uint8_t> request = NewRequest(10);
    PutU64(&request[8], id);
    PutName(&request[kShortNameOffset], name);
    PutI32(&request[24], value);
    PutI32(&request[28], length);
    if (length > 0) std::memcpy(&request[32], data, static_cast<size_t>(length));
    request[288] = flag ? 1 : 0;
    Reply reply;
    const QxStatus exchanged = RunCommand(request, &reply);
    return exchanged != QXAPI_OK ? exchanged : reply.Status();
}

QxStatus QxeSvcClient::RegisterEventPipe(const char* pipeName, int mask)
{
    if (!pipeName) return QXAPI_E_INVALID_ARG;
    const std::vector<uint8_t> request = NewRegistration(pipeName, mask);
    Reply reply;
    const QxStatus exchanged = RunCommand(request, &reply);
    return exchanged != QXAPI_OK ? exchanged : reply.Status();
}

QxStatus QxeSvcClient::EnableEvents(int mask)
{
    if (!connected_) return QXAPI_E_NOT_INIT;
    IXpMutex* control = SharedMutex(eventControl_);
    if (!control) return QXAPI_E_FAILED;
    if (mask == 0) {
        StopEventPipe(true);
        return QXAPI_OK;
    }
    const unsigned takedowns = eventPipeTakedowns_.load();
    const Held held(control);
    // A stop of the events or a Disconnect may have taken the pipe down while
    // this waited for it: it ended this call, and nothing is made again that
    // would outlive a Disconnect.
    if (Closing() || eventPipeTakedowns_.load() != takedowns) return QXAPI_E_ABORTED;
    if (!connected_) return QXAPI_E_NOT_INIT;
    eventMask_ = mask;
    // Connected already: the service only learns the new mask.
    if (eventListener_ && eventConnection_.load())
        return RegisterEventPipe(eventPipeName_, mask);
    if (!eventListener_) {
        const QxStatus made = MakeEventListener();
        if (made != QXAPI_OK) return made;
    }
    // A listener without a connection keeps its accept thread while that
    // runs: a second one beside it would share the listener's wait. Its
    // start is not awaited on the accept event, which a WaitEvent of another
    // thread may take: the pipe's instance, awaited next, tells that it runs.
    if (!acceptRunning_ && StartAcceptThread() != QXAPI_OK) return QXAPI_E_FAILED;
    const QxStatus listening = AwaitEventPipe();
    if (listening != QXAPI_OK) return listening;
    // From here on the service may hold the registration, answered or not:
    // taking the pipe down tells it, even when its connection never came.
    registrationSent_ = true;
    const QxStatus registered = RegisterEventPipe(eventPipeName_, mask);
    if (registered != QXAPI_OK) return registered;
    return AwaitEventConnection();
}

QxStatus QxeSvcClient::AwaitEventPipe()
{
    // The accept thread signals as it begins, before its accept has made the
    // pipe's instance; a service that connects as soon as it learns the name
    // must find the instance there.
    const std::string path = std::string(kPipePathPrefix) + eventPipeName_;
    for (const DWORD start = GetTickCount(); GetTickCount() - start < DWORD(kAcceptThreadWaitMs);) {
        if (EventsStopping()) return QXAPI_E_ABORTED;
        // A service already connected (to a registration of before) needs
        // no instance.
        if (eventConnection_.load() || WaitNamedPipeA(path.c_str(), kAcceptPollMs)) return QXAPI_OK;
        // No instance at all: the wait returned at once.
        if (GetLastError() != ERROR_SEM_TIMEOUT) Sleep(kAcceptPollMs);
    }
    return QXAPI_E_TIMEOUT;
}

QxStatus QxeSvcClient::AwaitEventConnection()
{
    // The service connects before it answers, but the accept thread takes
    // the connection in its own time, and the caller's first WaitEvent must
    // find it. The accept thread sets the accept event once it has. A
    // service that answered without connecting (it may still hold the pipe
    // of an earlier registration under this name) has given no connection:
    // the caller must not count on events.
    for (const DWORD start = GetTickCount(); GetTickCount() - start < DWORD(kAcceptThreadWaitMs);) {
        if (eventConnection_.load()) return QXAPI_OK;
        if (EventsStopping()) return QXAPI_E_ABORTED;
        acceptEvent_->WaitTimeout(kAcceptPollMs);
    }
    return eventConnection_.load() ? QXAPI_OK : QXAPI_E_FAILED;
}

QxStatus QxeSvcClient::MakeEventListener()
{
    IXpMutex* lock = SharedMutex(eventLock_);
    if (!lock) return QXAPI_E_FAILED;
    XpSprintf(eventPipeName_, sizeof(eventPipeName_), "%s%d", kEventPipePrefix,
              static_cast<int>(GetCurrentProcessId()));
    eventListener_ = Xp::Instance()->NewPipeListener();
    // A listener that could not be created fails each accept; the accept
    // thread then tries again at its pace until the pipe is taken down.
    eventListener_->Create(eventPipeName_);
    acceptPause_ = Xp::Instance()->NewEvent();
    acceptPause_->Create(true);
    IXpEvent* started = Xp::Instance()->NewEvent();
    started->Create(false);
    // WaitEvent reads the accept event under the lock.
    const Held held(lock);
    acceptEvent_ = started;
    return QXAPI_OK;
}

QxStatus QxeSvcClient::StartAcceptThread()
{
    if (acceptThread_)
        acceptThread_->Close();  // an earlier one that has ended
    else
        acceptThread_ = Xp::Instance()->NewThread();
    // No accept thread runs now, so none can clear the flag behind this one.
    // Events enabled again after a stop must be accepted.
    stopEvents_ = false;
    acceptRunning_ = true;
    const QxStatus started = acceptThread_->Start(EventAcceptThread, this);
    if (started != QXAPI_OK) acceptRunning_ = false;
    return started;
}

int QxeSvcClient::EventAcceptThread(void* client)
{
    auto* self = static_cast<QxeSvcClient*>(client);
    const QxStatus status = self->AcceptEventConnection();
    self->acceptRunning_ = false;
    return static_cast<int>(status);
}

QxStatus QxeSvcClient::AcceptEventConnection()
{
    acceptEvent_->Set();
    QxStatus status = QXAPI_OK;
    while (!stopEvents_ && !eventConnection_.load()) {
        IXpPipeConnection* accepted = nullptr;
        status = eventListener_->WaitConnect(&accepted);
        if (status == QXAPI_OK) {
            eventConnection_ = accepted;
            stopEvents_ = false;
            acceptEvent_->Set();  // for AwaitEventConnection
            break;
        }
        if (status == QXAPI_E_ABORTED) break;
        // The pause ends early when the pipe is taken down.
        if (acceptPause_->WaitTimeout(kAcceptRetryMs) == QXAPI_OK) break;
    }
    return status;
}

QxStatus QxeSvcClient::WaitEvent(int* type, XpGlobalEvent* event)
{
    if (!type || !event) return QXAPI_E_INVALID_ARG;
    IXpMutex* lock = eventLock_.load();
    if (!lock) return QXAPI_E_NOT_INIT;  // events were never enabled
    // A stop under way needs the lock to take the pipe down: a caller that
    // waits again at once must not take it back before the stop can.
    if (EventsStopping()) return QXAPI_E_ABORTED;
    const Held held(lock);
    return WaitEventLocked(type, event);
}

QxStatus QxeSvcClient::WaitEventLocked(int* type, XpGlobalEvent* event)
{
    if (!eventConnection_.load()) {
        if (!acceptEvent_) return QXAPI_E_NOT_INIT;
        const QxStatus waited = acceptEvent_->WaitTimeout(kAcceptStartMs);
        if (waited != QXAPI_OK) return waited;
        if (!eventConnection_.load()) return QXAPI_E_NOT_INIT;
    }
    IXpPipeConnection& connection = *eventConnection_.load();
    uint8_t body[kMaxEventBodyBytes];
    for (;;) {
        if (stopEvents_) return QXAPI_E_ABORTED;
        uint8_t header[kEventHeaderBytes];
        QxStatus read = connection.Read(header, kEventHeaderBytes, -1);
        if (read != QXAPI_OK) return read;
        const int n = header[0] | header[1] << 8;
        if (n > kMaxEventBodyBytes)
            read = DiscardEventBody(connection, n);
        else if (n > 0)
            read = connection.Read(body, n, kEventBodyTimeoutMs);
        if (read != QXAPI_OK) {
            // What is left of the body may still come, and nothing could
            // tell it from the messages behind it: the connection goes.
            connection.Close();
            return read;
        }
        if (n > kMaxEventBodyBytes) continue;  // no message of the service's
        if (n < kMinEventBodyBytes) return QXAPI_E_FAILED;
        if (n != kEventBodyBytes || GetU32(body) != 0) continue;
        *type = GetI32(body + kEventTypeOffset);
        event->deviceKind = QXAPI_DEVKIND_SERVICE;
        event->deviceIdentity = GetU64(body + kEventIdentityOffset);
        return QXAPI_OK;
    }
}

void QxeSvcClient::StopEvents()
{
    stopEvents_ = true;
    CloseEventPipe();
}

void QxeSvcClient::CloseEventPipe() { StopEventPipe(false); }

void QxeSvcClient::StopEventPipe(bool listeningOnly)
{
    // A registration under way ends first: one that the service does not
    // answer holds the control mutex, and a stop must not wait for it.
    // Other requests are left alone: they are not the events' business.
    BeginStop(eventStops_, false);
    // Without the control mutex events were never enabled: nothing to close.
    if (IXpMutex* control = eventControl_.load()) {
        const Held controlled(control);
        if (!listeningOnly || eventListener_) {
            if (listeningOnly) stopEvents_ = true;
            TakeDownEventPipe();
        }
        // Under the control mutex, as EnableEvents sets it: a stop from
        // another thread must not change the mask an EnableEvents is sending.
        eventMask_ = 0;
    }
    EndStop(eventStops_);
}

void QxeSvcClient::TakeDownEventPipe()
{
    // The accept thread ends first: from then on nothing but this thread
    // sets the event connection.
    if (eventListener_) eventListener_->Abort();
    if (acceptPause_) acceptPause_->Set();
    if (acceptThread_) {
        acceptThread_->Close();
        delete acceptThread_;
        acceptThread_ = nullptr;
    }
    IXpPipeConnection* connection = eventConnection_.load();
    if (connected_ && (connection || registrationSent_)) UnregisterEventPipe();
    registrationSent_ = false;
    // A WaitEvent under way may be reading from the connection or waiting
    // for the accept event: its read is ended, and both go only once it has
    // left.
    if (connection) connection->Abort();
    {
        const Held held(eventLock_.load());
        if (connection) {
            connection->Close();
            delete connection;
            eventConnection_ = nullptr;
        }
        if (acceptEvent_) {
            acceptEvent_->Close();
            delete acceptEvent_;
            acceptEvent_ = nullptr;
        }
    }
    if (acceptPause_) {
        acceptPause_->Close();
        delete acceptPause_;
        acceptPause_ = nullptr;
    }
    delete eventListener_;
    eventListener_ = nullptr;
    // Last: an EnableEvents that began while this ran has waited for it.
    ++eventPipeTakedowns_;
}
