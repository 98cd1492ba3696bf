// The named-pipe calls.
#include "HandleTable.h"
#include "LastError.h"
#include "PipeClient.h"
#include "PipeEnd.h"
#include "PipeNamespace.h"
#include "PipeServer.h"

#include <algorithm>
#include <climits>
#include <new>
#include <system_error>

namespace {

constexpr DWORD kDefaultWaitMs = 50;
constexpr std::size_t kMinReceiveLimit = 4096;

// Whether attributes open a pipe to every user, as a null DACL does on the
// platform. Any other descriptor, and none, leave the platform's default for
// a pipe: its creator and the system.
bool ForEveryUser(const SECURITY_ATTRIBUTES* attributes)
{
    if (!attributes || !attributes->lpSecurityDescriptor) return false;
    const auto* descriptor =
        static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
    return descriptor->Revision == SECURITY_DESCRIPTOR_REVISION &&
           (descriptor->Control & SE_DACL_PRESENT) != 0 && !descriptor->Dacl;
}

HANDLE NewInstance(const std::string& name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                   DWORD inBufferSize, bool everyUser)
{
    w32::PipeLock lock(w32::PipeMutex());
    DWORD error = ERROR_SUCCESS;
    auto server = w32::PipeServer::OpenLocked(name, maxInstances, everyUser, &error);
    if (!server) {
        w32::Fail(error);
        return INVALID_HANDLE_VALUE;
    }
    if (server->InstanceCountLocked() >= server->MaxInstances()) {
        w32::Fail(ERROR_PIPE_BUSY);
        return INVALID_HANDLE_VALUE;
    }
    w32::PipeEnd::Options options;
    options.overlapped = (openMode & FILE_FLAG_OVERLAPPED) != 0;
    options.messageRead = (pipeMode & PIPE_READMODE_MESSAGE) != 0;
    options.receiveLimit = std::max<std::size_t>(inBufferSize, kMinReceiveLimit);
    options.owner = server->Owner();
    auto instance = std::make_shared<w32::PipeEnd>(server, options);
    server->AddInstanceLocked(instance.get());
    try {
        return w32::HandleTable::Insert(instance);
    } catch (...) {
        server->RemoveInstanceLocked(instance.get());
        throw;
    }
}

}  // namespace

HANDLE WINAPI CreateNamedPipeA(LPCSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode,
                               DWORD nMaxInstances, DWORD, DWORD nInBufferSize, DWORD,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes)
{
    std::string name;
    const DWORD access = dwOpenMode & PIPE_ACCESS_DUPLEX;
    const bool messageType = (dwPipeMode & PIPE_TYPE_MESSAGE) != 0;
    if (!w32::PipeNameFromPath(lpName, &name)) {
        w32::Fail(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (access == 0 || nMaxInstances < 1 || nMaxInstances > PIPE_UNLIMITED_INSTANCES ||
        (dwPipeMode & PIPE_NOWAIT) != 0 ||
        ((dwPipeMode & PIPE_READMODE_MESSAGE) != 0 && !messageType)) {
        w32::Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        return NewInstance(name, dwOpenMode, dwPipeMode, nMaxInstances, nInBufferSize,
                           ForEveryUser(lpSecurityAttributes));
    } catch (const std::bad_alloc&) {
        w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::system_error&) {
        w32::Fail(ERROR_NO_SYSTEM_RESOURCES);
    }
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped)
{
    auto end = w32::HandleTable::LookupAs<w32::PipeEnd>(hNamedPipe);
    if (!end) return FALSE;
    try {
        return end->Connect(lpOverlapped);
    } catch (const std::bad_alloc&) {
        return w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL WINAPI DisconnectNamedPipe(HANDLE hNamedPipe)
{
    auto end = w32::HandleTable::LookupAs<w32::PipeEnd>(hNamedPipe);
    return end ? end->Disconnect() : FALSE;
}

BOOL WINAPI PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize,
                          LPDWORD lpBytesRead, LPDWORD lpTotalBytesAvail,
                          LPDWORD lpBytesLeftThisMessage)
{
    auto end = w32::HandleTable::LookupAs<w32::PipeEnd>(hNamedPipe);
    if (!end) return FALSE;
    try {
        return end->Peek(lpBuffer, nBufferSize, lpBytesRead, lpTotalBytesAvail,
                         lpBytesLeftThisMessage);
    } catch (const std::bad_alloc&) {
        return w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL WINAPI WaitNamedPipeA(LPCSTR lpNamedPipeName, DWORD nTimeOut)
{
    std::string name;
    if (!w32::PipeNameFromPath(lpNamedPipeName, &name)) return w32::Fail(ERROR_INVALID_NAME);
    if (nTimeOut == NMPWAIT_USE_DEFAULT_WAIT) nTimeOut = kDefaultWaitMs;
    const int timeoutMs =
        nTimeOut == NMPWAIT_WAIT_FOREVER ? -1 : static_cast<int>(std::min<DWORD>(nTimeOut, INT_MAX));
    try {
        w32::UniqueFd socket;
        const DWORD error = w32::ConnectToPipe(name, w32::pipe_protocol::kRequestWait, timeoutMs,
                                               &socket, nullptr);
        return error == ERROR_SUCCESS ? TRUE : w32::Fail(error);
    } catch (const std::bad_alloc&) {
        return w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL WINAPI GetNamedPipeClientProcessId(HANDLE Pipe, ULONG* ClientProcessId)
{
    auto end = w32::HandleTable::LookupAs<w32::PipeEnd>(Pipe);
    if (!end) return FALSE;
    if (!ClientProcessId) return w32::Fail(ERROR_INVALID_PARAMETER);
    return end->ClientProcess(ClientProcessId);
}
