/*
 * Keeps a last-error code per thread and maps POSIX errno values to the nearest platform error
 * codes, so emulated API functions can report failures the platform's way.
 */
#include "LastError.h"

#include <cerrno>

namespace {
// Each thread has its own copy, so one thread's SetLastError never changes another's GetLastError;
// each copy starts at ERROR_SUCCESS.
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD WINAPI GetLastError(void) { return lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

namespace w32 {

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EAGAIN: return ERROR_NO_SYSTEM_RESOURCES;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EPIPE:
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    // Any errno not listed above, including unknown ones, becomes ERROR_GEN_FAILURE.
    default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace w32
