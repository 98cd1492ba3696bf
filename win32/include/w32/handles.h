#ifndef QX_W32_HANDLES_H
#define QX_W32_HANDLES_H

#include <w32/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ends a handle. A handle value is never handed out twice in a process, so
// closing a stale or made-up handle fails with ERROR_INVALID_HANDLE.
BOOL WINAPI CloseHandle(HANDLE hObject);

#ifdef __cplusplus
}
#endif

#endif
