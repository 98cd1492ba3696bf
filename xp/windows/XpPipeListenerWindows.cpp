#include "xp/windows/XpPipeListenerWindows.h"

#include "xp/windows/XpPipeConnectionWindows.h"

#include <new>

namespace {

constexpr DWORD kBufferSize = 4096;

}  // namespace

XpPipeListenerWindows::XpPipeListenerWindows()
    : created_(false), allUsers_(false), path_(), stopEvent_(nullptr), overlapped_()
{
}

XpPipeListenerWindows::~XpPipeListenerWindows()
{
    if (stopEvent_) CloseHandle(stopEvent_);
    if (overlapped_.hEvent) CloseHandle(overlapped_.hEvent);
}

QxStatus XpPipeListenerWindows::Create(const char* name) { return CreatePipe(name, false); }

QxStatus XpPipeListenerWindows::CreateForAllUsers(const char* name)
{
    return CreatePipe(name, true);
}

QxStatus XpPipeListenerWindows::CreatePipe(const char* name, bool allUsers)
{
    if (created_) return QXAPI_E_EXISTS;
    if (!name) return QXAPI_E_INVALID_ARG;
    if (!MakePipePath(path_, sizeof(path_), name)) return QXAPI_E_BUF_TOO_SMALL;
    stopEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!stopEvent_) return QXAPI_E_FAILED;
    overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped_.hEvent) {
        CloseHandle(stopEvent_);
        stopEvent_ = nullptr;
        return QXAPI_E_FAILED;
    }
    allUsers_ = allUsers;
    created_ = true;
    return QXAPI_OK;
}

HANDLE XpPipeListenerWindows::NewInstance()
{
    // Without security attributes the pipe gets the default security of the
    // platform, so other users cannot connect to it; a null DACL lets every
    // user in.
    SECURITY_DESCRIPTOR everyone;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &everyone, FALSE};
    if (allUsers_ && (!InitializeSecurityDescriptor(&everyone, SECURITY_DESCRIPTOR_REVISION) ||
                      !SetSecurityDescriptorDacl(&everyone, TRUE, nullptr, FALSE)))
        return INVALID_HANDLE_VALUE;
    return CreateNamedPipeA(path_, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0,
                            allUsers_ ? &attributes : nullptr);
}

QxStatus XpPipeListenerWindows::WaitConnect(IXpPipeConnection** conn)
{
    if (!created_) return QXAPI_E_NOT_INIT;
    if (!conn) return QXAPI_E_INVALID_ARG;
    HANDLE instance = NewInstance();
    if (instance == INVALID_HANDLE_VALUE) return QXAPI_E_FAILED;

    const QxStatus waited = AwaitClient(instance);
    if (waited != QXAPI_OK) {
        CloseHandle(instance);
        return waited;
    }
    auto* connection = new (std::nothrow) XpPipeConnectionWindows(instance);
    if (!connection) {
        DisconnectNamedPipe(instance);
        CloseHandle(instance);
        return QXAPI_E_OUT_OF_MEMORY;
    }
    *conn = connection;
    const QxStatus initialised = connection->Init();
    if (initialised != QXAPI_OK) {
        delete connection;
        *conn = nullptr;
        return initialised;
    }
    return QXAPI_OK;
}

QxStatus XpPipeListenerWindows::AwaitClient(HANDLE instance)
{
    ResetOffsets(overlapped_);
    if (ConnectNamedPipe(instance, &overlapped_)) return QXAPI_E_FAILED;
    // A client that came between the creation and the connect is connected
    // already: no operation was started, so there is no outcome to ask for.
    if (GetLastError() == ERROR_PIPE_CONNECTED) return QXAPI_OK;
    if (GetLastError() != ERROR_IO_PENDING) return QXAPI_E_FAILED;

    const HANDLE events[2] = {overlapped_.hEvent, stopEvent_};
    const DWORD waited = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (waited != WAIT_OBJECT_0) {
        // Stopped: the connect is cancelled and its end awaited, so that the
        // record is free for the next call.
        CancelAndCheck(instance, overlapped_);
        return waited == WAIT_OBJECT_0 + 1 ? QXAPI_E_ABORTED : QXAPI_E_FAILED;
    }
    DWORD unused = 0;
    return GetOverlappedResult(instance, &overlapped_, &unused, FALSE) ? QXAPI_OK : QXAPI_E_FAILED;
}

QxStatus XpPipeListenerWindows::Abort()
{
    if (!created_) return QXAPI_E_NOT_INIT;
    return SetEvent(stopEvent_) ? QXAPI_OK : QXAPI_E_FAILED;
}
