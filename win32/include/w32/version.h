#ifndef QX_W32_VERSION_H
#define QX_W32_VERSION_H

#include <w32/types.h>

// The version of the running system. There is no Windows here: the stand-in
// reports a simulated version, 6.1 (build 7601, "Service Pack 1") unless a
// test sets another (w32sim/system.h).
#define VER_PLATFORM_WIN32_NT 2

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

#ifdef __cplusplus
extern "C" {
#endif

// Fills the record, whose dwOSVersionInfoSize must be the size of one of the
// two records above (148 or 156 bytes); any other size fails with
// ERROR_INSUFFICIENT_BUFFER and leaves the record as it was.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

#ifdef __cplusplus
}
#endif

#endif
