// The file calls: pipes, and the simulated devices and serial ports of the
// other names (FileNamespace.h).
#include "FileNamespace.h"
#include "FileObject.h"
#include "HandleTable.h"
#include "LastError.h"
#include "OverlappedRecord.h"
#include "PipeClient.h"
#include "PipeEnd.h"
#include "PipeNamespace.h"
#include "PipeServer.h"

#include <new>
#include <system_error>

namespace {

// How long a client waits for a server's verdict. A live server answers at
// once from its I/O thread; this only bounds a server that has stopped.
constexpr int kVerdictTimeoutMs = 5000;

HANDLE OpenPipeClient(const std::string& name, DWORD flags)
{
    w32::UniqueFd socket;
    w32::PipeEnd::Options options;
    const DWORD error = w32::ConnectToPipe(name, w32::pipe_protocol::kRequestOpen,
                                           kVerdictTimeoutMs, &socket, &options.owner);
    if (error != ERROR_SUCCESS) {
        w32::Fail(error == ERROR_SEM_TIMEOUT ? ERROR_PIPE_BUSY : error);
        return INVALID_HANDLE_VALUE;
    }
    options.overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
    auto end = std::make_shared<w32::PipeEnd>(std::move(socket), options);
    {
        w32::PipeLock lock(w32::PipeMutex());
        end->StartLocked();
    }
    return w32::HandleTable::Insert(end);
}

}  // namespace

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE)
{
    std::string name;
    if (!w32::PipeNameFromPath(lpFileName, &name)) {
        return w32::OpenByName(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                               dwFlagsAndAttributes);
    }
    if (dwCreationDisposition != OPEN_EXISTING) {
        w32::Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        return OpenPipeClient(name, dwFlagsAndAttributes);
    } catch (const std::bad_alloc&) {
        w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::system_error&) {
        w32::Fail(ERROR_NO_SYSTEM_RESOURCES);
    }
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped)
{
    if (auto file = w32::FileObject::Lookup(hFile)) {
        if (!lpBuffer && nNumberOfBytesToRead > 0) return w32::Fail(ERROR_INVALID_PARAMETER);
        try {
            return file->Read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
        } catch (const std::bad_alloc&) {
            return w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    auto end = w32::HandleTable::LookupAs<w32::PipeEnd>(hFile);
    if (!end) return FALSE;
    if (!lpBuffer && nNumberOfBytesToRead > 0) return w32::Fail(ERROR_INVALID_PARAMETER);
    try {
        return end->Read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
    } catch (const std::bad_alloc&) {
        return w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    if (auto file = w32::FileObject::Lookup(hFile)) {
        if (!lpBuffer && nNumberOfBytesToWrite > 0) return w32::Fail(ERROR_INVALID_PARAMETER);
        try {
            return file->Write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                               lpOverlapped);
        } catch (const std::bad_alloc&) {
            return w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    auto end = w32::HandleTable::LookupAs<w32::PipeEnd>(hFile);
    if (!end) return FALSE;
    if (!lpBuffer && nNumberOfBytesToWrite > 0) return w32::Fail(ERROR_INVALID_PARAMETER);
    try {
        return end->Write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
    } catch (const std::bad_alloc&) {
        return w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait)
{
    if (auto file = w32::FileObject::Lookup(hFile)) {
        if (!lpOverlapped) return w32::Fail(ERROR_INVALID_PARAMETER);
        return file->Result(lpOverlapped, lpNumberOfBytesTransferred, bWait);
    }
    if (!w32::HandleTable::LookupAs<w32::PipeEnd>(hFile)) return FALSE;
    if (!lpOverlapped) return w32::Fail(ERROR_INVALID_PARAMETER);
    w32::PipeLock lock(w32::PipeMutex());
    return w32::OverlappedResultLocked(lock, w32::PipeCompleted(), lpOverlapped,
                                       lpNumberOfBytesTransferred, bWait != FALSE);
}

BOOL WINAPI CancelIo(HANDLE hFile)
{
    if (auto file = w32::FileObject::Lookup(hFile)) {
        file->Cancel(std::this_thread::get_id());
        return TRUE;
    }
    auto end = w32::HandleTable::LookupAs<w32::PipeEnd>(hFile);
    if (!end) return FALSE;
    end->CancelFromThread(std::this_thread::get_id());
    return TRUE;
}
