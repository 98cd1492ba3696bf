#include "xp/windows/XpPipeConnectionWindows.h"

#include <aclapi.h>

#include <algorithm>
#include <vector>

namespace {

// Flush reads what is waiting in pieces of this size.
constexpr DWORD kFlushChunk = 100;
// How often Open tries a pipe whose instances are busy, and how long it waits
// for one to become free between the attempts.
constexpr int kOpenAttempts = 10;
constexpr DWORD kBusyWaitMs = 1000;
constexpr std::size_t kClientPathSize = 260;

DWORD WaitMs(int timeoutMs) { return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs); }

// The SID of what (TokenUser or TokenOwner) of token, held in buffer; null
// when the token does not give it.
PSID TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS what, std::vector<BYTE>& buffer)
{
    DWORD needed = 0;
    GetTokenInformation(token, what, nullptr, 0, &needed);
    if (needed == 0) return nullptr;
    buffer.resize(needed);
    if (!GetTokenInformation(token, what, buffer.data(), needed, &needed)) return nullptr;
    return what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                             : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
}

// Whether owner is this process's user, or the owner it gives the objects it
// makes (the user, or the administrators for an elevated one).
bool IsThisUser(PSID owner)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    std::vector<BYTE> user;
    std::vector<BYTE> defaultOwner;
    PSID sid = TokenSid(token, TokenUser, user);
    bool same = sid && EqualSid(owner, sid);
    if (!same) {
        sid = TokenSid(token, TokenOwner, defaultOwner);
        same = sid && EqualSid(owner, sid);
    }
    CloseHandle(token);
    return same;
}

// GetNamedPipeClientProcessId, which came after Windows XP: looked up at run
// time, so that the program still starts there.
using ClientProcessIdCall = BOOL(WINAPI*)(HANDLE, ULONG*);

}  // namespace

XpPipeConnectionWindows::XpPipeConnectionWindows()
    : pipe_(INVALID_HANDLE_VALUE), abortEvent_(nullptr), aborted_(false), overlapped_(),
      serverSide_(false)
{
}

XpPipeConnectionWindows::XpPipeConnectionWindows(HANDLE serverInstance)
    : pipe_(serverInstance), abortEvent_(nullptr), aborted_(false), overlapped_(),
      serverSide_(true)
{
}

XpPipeConnectionWindows::~XpPipeConnectionWindows()
{
    Close();
    if (overlapped_.hEvent) CloseHandle(overlapped_.hEvent);
    if (HANDLE abortEvent = abortEvent_.load()) CloseHandle(abortEvent);
}

QxStatus XpPipeConnectionWindows::Init()
{
    if (!overlapped_.hEvent) {
        overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!overlapped_.hEvent) return QXAPI_E_FAILED;
    }
    if (HANDLE abortEvent = abortEvent_.load()) {
        ResetEvent(abortEvent);
    } else {
        abortEvent_.store(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        if (!abortEvent_.load()) {
            CloseHandle(overlapped_.hEvent);
            overlapped_.hEvent = nullptr;
            return QXAPI_E_FAILED;
        }
    }
    aborted_.store(false);
    return QXAPI_OK;
}

QxStatus XpPipeConnectionWindows::Open(const char* name)
{
    if (pipe_ != INVALID_HANDLE_VALUE) return QXAPI_E_EXISTS;
    if (!name) return QXAPI_E_INVALID_ARG;
    char path[kClientPathSize];
    if (!MakePipePath(path, sizeof(path), name)) return QXAPI_E_BUF_TOO_SMALL;

    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        pipe = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
        if (!WaitNamedPipeA(path, kBusyWaitMs)) break;
    }
    if (pipe == INVALID_HANDLE_VALUE) return QXAPI_E_NOT_FOUND;
    pipe_ = pipe;
    serverSide_ = false;
    return QXAPI_OK;
}

QxStatus XpPipeConnectionWindows::Flush()
{
    if (pipe_ == INVALID_HANDLE_VALUE) return QXAPI_E_NOT_INIT;
    DWORD available = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return QXAPI_OK;
    // A handle opened for overlapped I/O is read only with a record; the
    // bytes are there already, so each read ends at once.
    char scratch[kFlushChunk];
    while (available > 0) {
        ResetOffsets(overlapped_);
        const BOOL done = ReadFile(pipe_, scratch, std::min(available, kFlushChunk), nullptr,
                                   &overlapped_);
        if (!done && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA)
            break;
        DWORD moved = 0;
        if (!GetOverlappedResult(pipe_, &overlapped_, &moved, TRUE) &&
            GetLastError() != ERROR_MORE_DATA)
            break;
        if (moved == 0) break;
        available -= std::min(moved, available);
    }
    return QXAPI_OK;
}

QxStatus XpPipeConnectionWindows::CheckTransfer(const void* buf, int len) const
{
    if (pipe_ == INVALID_HANDLE_VALUE || !abortEvent_.load()) return QXAPI_E_NOT_INIT;
    if (aborted_.load()) return QXAPI_E_ABORTED;
    if (len < 0 || (!buf && len > 0)) return QXAPI_E_INVALID_ARG;
    return QXAPI_OK;
}

QxStatus XpPipeConnectionWindows::Write(const void* buf, int len, int timeoutMs)
{
    const QxStatus refused = CheckTransfer(buf, len);
    if (refused != QXAPI_OK) return refused;
    ResetOffsets(overlapped_);
    if (!WriteFile(pipe_, buf, static_cast<DWORD>(len), nullptr, &overlapped_)) {
        if (GetLastError() != ERROR_IO_PENDING) return QXAPI_E_FAILED;
        const QxStatus waited = AwaitTransfer(WaitMs(timeoutMs));
        if (waited != QXAPI_OK) return waited;
    }
    DWORD written = 0;
    if (!GetOverlappedResult(pipe_, &overlapped_, &written, FALSE)) return QXAPI_E_FAILED;
    return written == static_cast<DWORD>(len) ? QXAPI_OK : QXAPI_E_IO_FAILED;
}

QxStatus XpPipeConnectionWindows::Read(void* buf, int len, int timeoutMs)
{
    const QxStatus refused = CheckTransfer(buf, len);
    if (refused != QXAPI_OK) return refused;
    DWORD remaining = WaitMs(timeoutMs);
    if (remaining != INFINITE) {
        const QxStatus polled = PollForData(&remaining);
        if (polled != QXAPI_OK) return polled;
    }
    ResetOffsets(overlapped_);
    if (!ReadFile(pipe_, buf, static_cast<DWORD>(len), nullptr, &overlapped_)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            const QxStatus waited = AwaitTransfer(remaining);
            if (waited != QXAPI_OK) return waited;
        } else if (error != ERROR_MORE_DATA) {
            return QXAPI_E_FAILED;
        }
    }
    // ERROR_MORE_DATA: the message is longer than len; its first len bytes
    // are in buf and the rest stays for the next read.
    DWORD moved = 0;
    if (!GetOverlappedResult(pipe_, &overlapped_, &moved, FALSE) &&
        GetLastError() != ERROR_MORE_DATA)
        return QXAPI_E_FAILED;
    return moved == static_cast<DWORD>(len) ? QXAPI_OK : QXAPI_E_IO_FAILED;
}

QxStatus XpPipeConnectionWindows::PollForData(DWORD* remaining)
{
    DWORD start = GetTickCount();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return QXAPI_E_FAILED;
        if (available > 0) return QXAPI_OK;
        if (*remaining == 0) return QXAPI_E_TIMEOUT;
        if (WaitForSingleObject(abortEvent_.load(), 1) == WAIT_OBJECT_0) return QXAPI_E_ABORTED;
        // Unsigned difference: a wrap of the tick count changes nothing.
        const DWORD now = GetTickCount();
        const DWORD elapsed = now - start;
        *remaining = elapsed > *remaining ? 0 : *remaining - elapsed;
        start = now;
    }
}

QxStatus XpPipeConnectionWindows::AwaitTransfer(DWORD ms)
{
    // The transfer's own event comes first: when it completes as the time
    // runs out or the abort comes, the transfer wins.
    const HANDLE events[2] = {overlapped_.hEvent, abortEvent_.load()};
    const DWORD waited = WaitForMultipleObjects(2, events, FALSE, ms);
    if (waited == WAIT_OBJECT_0) return QXAPI_OK;
    // Given up: the caller's buffer must be out of use before the status is
    // returned, and a transfer that completed meanwhile counts as done.
    if (CancelAndCheck(pipe_, overlapped_)) return QXAPI_OK;
    return waited == WAIT_TIMEOUT ? QXAPI_E_TIMEOUT : QXAPI_E_FAILED;
}

QxStatus XpPipeConnectionWindows::Abort()
{
    aborted_.store(true);
    if (HANDLE abortEvent = abortEvent_.load()) SetEvent(abortEvent);
    return QXAPI_OK;
}

QxStatus XpPipeConnectionWindows::ResetAbort()
{
    if (pipe_ == INVALID_HANDLE_VALUE) return QXAPI_E_NOT_INIT;
    HANDLE abortEvent = abortEvent_.load();
    if (!abortEvent || !ResetEvent(abortEvent)) return QXAPI_E_FAILED;
    aborted_.store(false);
    return QXAPI_OK;
}

QxStatus XpPipeConnectionWindows::CheckServerUser()
{
    if (pipe_ == INVALID_HANDLE_VALUE) return QXAPI_E_NOT_INIT;
    if (serverSide_) return QXAPI_E_NOT_SUPPORTED;
    // The pipe's owner is the user whose process made it, which no other
    // user can set to be another; asking for it works from Windows XP on. A
    // pipe that reports no owner (Wine's, made with the default security)
    // cannot be vouched for.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetSecurityInfo(pipe_, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &security) != ERROR_SUCCESS)
        return QXAPI_E_FAILED;
    const bool trusted = owner && (IsWellKnownSid(owner, WinLocalSystemSid) ||
                                   IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                   IsThisUser(owner));
    LocalFree(security);
    return trusted ? QXAPI_OK : QXAPI_E_FAILED;
}

QxStatus XpPipeConnectionWindows::GetClientProcessId(uint32_t* processId)
{
    if (!processId) return QXAPI_E_INVALID_ARG;
    if (pipe_ == INVALID_HANDLE_VALUE) return QXAPI_E_NOT_INIT;
    if (!serverSide_) return QXAPI_E_NOT_SUPPORTED;
    // kernel32 is loaded in every process, so its handle is had without a
    // load of our own to undo.
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return QXAPI_E_NOT_SUPPORTED;
    const auto call = reinterpret_cast<ClientProcessIdCall>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetNamedPipeClientProcessId")));
    if (!call) return QXAPI_E_NOT_SUPPORTED;
    ULONG process = 0;
    if (!call(pipe_, &process)) return QXAPI_E_FAILED;
    *processId = static_cast<uint32_t>(process);
    return QXAPI_OK;
}

void XpPipeConnectionWindows::Close()
{
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    if (serverSide_) DisconnectNamedPipe(pipe_);
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
}
