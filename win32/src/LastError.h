#ifndef QX_W32_LASTERROR_H
#define QX_W32_LASTERROR_H

#include <windows.h>

namespace w32 {

// Sets the calling thread's last error and returns FALSE, for the common
// "fail with this code" ending of an API function.
inline BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The platform error code nearest to a POSIX errno value.
DWORD ErrorFromErrno(int error);

}  // namespace w32

#endif
