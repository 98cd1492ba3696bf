#include "svc/substitute/QxeEventPipeEnd.h"

namespace {

// How long a client's event pipe may take to appear: 100 tries 10 ms apart.
constexpr int kOpenAttempts = 100;
constexpr DWORD kOpenPauseMs = 10;
// The short header: the body's length, 2 bytes little-endian.
constexpr int kShortHeaderBytes = 2;
constexpr int kMaxShortBody = 0xFFFE;

}  // namespace

QxeEventPipeEnd::QxeEventPipeEnd() : pipe_(INVALID_HANDLE_VALUE), record_() {}

QxeEventPipeEnd::~QxeEventPipeEnd()
{
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (record_.hEvent) CloseHandle(record_.hEvent);
}

QxStatus QxeEventPipeEnd::Open(const std::string& name)
{
    if (pipe_ != INVALID_HANDLE_VALUE) return QXAPI_E_EXISTS;
    if (!record_.hEvent) record_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!record_.hEvent) return QXAPI_E_FAILED;
    const std::string path = "\\\\.\\pipe\\" + name;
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

bool QxeEventPipeEnd::Send(const uint8_t* body, int length, DWORD limitMs)
{
    if (pipe_ == INVALID_HANDLE_VALUE || length < 0 || length > kMaxShortBody) return false;
    const uint8_t header[kShortHeaderBytes] = {static_cast<uint8_t>(length),
                                               static_cast<uint8_t>(length >> 8)};
    const DWORD start = GetTickCount();
    if (!Write(header, sizeof(header), limitMs)) return false;
    // Unsigned difference: a wrap of the tick count changes nothing.
    const DWORD spent = GetTickCount() - start;
    return length == 0 ||
           Write(body, static_cast<DWORD>(length), spent < limitMs ? limitMs - spent : 0);
}

bool QxeEventPipeEnd::Write(const void* bytes, DWORD length, DWORD ms)
{
    ResetEvent(record_.hEvent);
    record_.Offset = 0;
    record_.OffsetHigh = 0;
    if (!WriteFile(pipe_, bytes, length, nullptr, &record_)) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(record_.hEvent, ms) != WAIT_OBJECT_0) {
            // The write and its bytes must be out of use before this returns;
            // one that completed meanwhile changes nothing: the client was
            // too slow, and its pipe is closed all the same.
            CancelIo(pipe_);
            DWORD ignored = 0;
            GetOverlappedResult(pipe_, &record_, &ignored, TRUE);
            return false;
        }
    }
    DWORD written = 0;
    return GetOverlappedResult(pipe_, &record_, &written, FALSE) && written == length;
}
