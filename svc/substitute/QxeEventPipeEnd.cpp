#include "svc/substitute/QxeEventPipeEnd.h"

#include "xp/Xp.h"
#include "xp/XpMutexLock.h"

#include <cstdio>
#include <string>

namespace {

// How long a client's event pipe may take to appear: 100 tries 10 ms apart.
constexpr int kOpenAttempts = 100;
constexpr DWORD kOpenPauseMs = 10;
// The short header: the body's length, 2 bytes little-endian.
constexpr int kShortHeaderBytes = 2;
constexpr size_t kMaxShortBody = 0xFFFE;

void CloseIfOpen(HANDLE* handle, HANDLE closed)
{
    if (*handle != closed) CloseHandle(*handle);
    *handle = closed;
}

}  // namespace

QxeEventPipeEnd::QxeEventPipeEnd()
    : pipe_(INVALID_HANDLE_VALUE), record_(), stop_(nullptr), queued_(nullptr),
      mutex_(Xp::Instance()->NewMutex()), writer_(Xp::Instance()->NewThread()), dropped_(false)
{
}

QxeEventPipeEnd::~QxeEventPipeEnd()
{
    // The writer cancels its own write (a cancel reaches only the calling
    // thread's I/O) and has ended before the pipe and its events go.
    if (stop_) SetEvent(stop_);
    writer_->Close();
    CloseIfOpen(&pipe_, INVALID_HANDLE_VALUE);
    CloseIfOpen(&record_.hEvent, nullptr);
    CloseIfOpen(&stop_, nullptr);
    CloseIfOpen(&queued_, nullptr);
}

QxStatus QxeEventPipeEnd::Open(const std::string& name)
{
    if (pipe_ != INVALID_HANDLE_VALUE) return QXAPI_E_EXISTS;
    if (!Prepare()) return QXAPI_E_FAILED;
    name_ = name;
    const QxStatus opened = OpenPipe("\\\\.\\pipe\\" + name);
    if (opened != QXAPI_OK) return opened;
    if (writer_->Start(WriterThread, this) == QXAPI_OK) return QXAPI_OK;
    // An open pipe without its writer would pass for a client served.
    CloseIfOpen(&pipe_, INVALID_HANDLE_VALUE);
    return QXAPI_E_FAILED;
}

bool QxeEventPipeEnd::Prepare()
{
    if (!record_.hEvent) record_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stop_) stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!queued_) queued_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Made already by an Open that found no pipe.
    const QxStatus made = mutex_->Create();
    return record_.hEvent && stop_ && queued_ && (made == QXAPI_OK || made == QXAPI_E_EXISTS);
}

QxStatus QxeEventPipeEnd::OpenPipe(const std::string& path)
{
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        pipe_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe_ != INVALID_HANDLE_VALUE) return QXAPI_OK;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) break;
        Sleep(kOpenPauseMs);
    }
    return QXAPI_E_NOT_FOUND;
}

bool QxeEventPipeEnd::Post(const std::vector<uint8_t>& body)
{
    if (dropped_ || body.size() > kMaxShortBody) return false;
    {
        const XpMutexLock locked(mutex_.get());
        if (pipe_ == INVALID_HANDLE_VALUE) return false;
        if (waiting_.size() < kMaxWaiting) {
            waiting_.push_back(body);
            SetEvent(queued_);
            return true;
        }
    }
    Drop("it has fallen " + std::to_string(kMaxWaiting) + " events behind");
    // The writer learns it at its next message, and closes the pipe.
    SetEvent(queued_);
    return false;
}

bool QxeEventPipeEnd::Alive()
{
    const XpMutexLock locked(mutex_.get());
    // A peek of nothing reads nothing, and fails once the other end has
    // closed (ERROR_BROKEN_PIPE) or disconnected.
    return !dropped_ && pipe_ != INVALID_HANDLE_VALUE &&
           PeekNamedPipe(pipe_, nullptr, 0, nullptr, nullptr, nullptr);
}

int QxeEventPipeEnd::WriterThread(void* end)
{
    static_cast<QxeEventPipeEnd*>(end)->WriteWaiting();
    return QXAPI_OK;
}

void QxeEventPipeEnd::WriteWaiting()
{
    if (!WriteUntilDropped()) return;
    const XpMutexLock locked(mutex_.get());
    CloseIfOpen(&pipe_, INVALID_HANDLE_VALUE);
}

bool QxeEventPipeEnd::WriteUntilDropped()
{
    const HANDLE wakes[] = {stop_, queued_};
    std::vector<uint8_t> body;
    // The stop is looked at before each message too: a pipe with room
    // completes every write at once, and the end must not wait for the
    // queue to empty before it goes.
    while (WaitForSingleObject(stop_, 0) == WAIT_TIMEOUT) {
        if (dropped_) return true;
        if (!Take(&body)) {
            // Set by every Post after the queue was seen empty.
            if (WaitForMultipleObjects(2, wakes, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
                return false;
            continue;
        }
        switch (Send(body)) {
        case Outcome::kWritten: break;
        case Outcome::kStopped: return false;
        case Outcome::kGone: Drop("its client has gone"); return true;
        case Outcome::kStalled:
            Drop("it has taken nothing for " + std::to_string(kStallLimitMs / 1000) + " s");
            return true;
        }
    }
    return false;
}

bool QxeEventPipeEnd::Take(std::vector<uint8_t>* body)
{
    const XpMutexLock locked(mutex_.get());
    if (waiting_.empty()) return false;
    body->swap(waiting_.front());
    waiting_.pop_front();
    return true;
}

QxeEventPipeEnd::Outcome QxeEventPipeEnd::Send(const std::vector<uint8_t>& body)
{
    const uint8_t header[kShortHeaderBytes] = {static_cast<uint8_t>(body.size()),
                                               static_cast<uint8_t>(body.size() >> 8)};
    // Each write is a message of its own on the pipe, as the client's
    // reads expect: the header, then the body.
    const Outcome headed = Write(header, sizeof(header));
    if (headed != Outcome::kWritten || body.empty()) return headed;
    return Write(body.data(), static_cast<DWORD>(body.size()));
}

QxeEventPipeEnd::Outcome QxeEventPipeEnd::Write(const void* bytes, DWORD length)
{
    ResetEvent(record_.hEvent);
    record_.Offset = 0;
    record_.OffsetHigh = 0;
    if (!WriteFile(pipe_, bytes, length, nullptr, &record_)) {
        if (GetLastError() != ERROR_IO_PENDING) return Outcome::kGone;
        // This write began as the one before it completed, or as a message
        // came to an empty queue: its wait is how long the client has taken
        // nothing while something waited for it.
        const HANDLE waits[] = {stop_, record_.hEvent};
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, kStallLimitMs);
        if (woken != WAIT_OBJECT_0 + 1) {
            // The write and its bytes must be out of use before this
            // returns; one that completed meanwhile changes nothing, as
            // the pipe is given up all the same.
            CancelIo(pipe_);
            DWORD ignored = 0;
            GetOverlappedResult(pipe_, &record_, &ignored, TRUE);
            if (woken == WAIT_OBJECT_0) return Outcome::kStopped;
            return woken == WAIT_TIMEOUT ? Outcome::kStalled : Outcome::kGone;
        }
    }
    DWORD written = 0;
    return GetOverlappedResult(pipe_, &record_, &written, FALSE) && written == length
               ? Outcome::kWritten
               : Outcome::kGone;
}

void QxeEventPipeEnd::Drop(const std::string& why)
{
    if (!dropped_.exchange(true))
        std::printf("event pipe %s dropped: %s\n", name_.c_str(), why.c_str());
    const XpMutexLock locked(mutex_.get());
    waiting_.clear();
}
