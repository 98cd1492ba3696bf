#ifndef QX_W32_PROCESS_H
#define QX_W32_PROCESS_H

#include <w32/types.h>

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2

#ifdef __cplusplus
extern "C" {
#endif

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

// Threads. The handle is signalled once the start routine has returned.
// dwCreationFlags must be 0 (threads start running at once).
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId);
// Maps the priority onto the thread's nice value; raising it above the nice
// value the thread started with needs the privilege to do so.
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);

DWORD WINAPI GetCurrentProcessId(void);
// The pseudo-handle of this process, (HANDLE)-1, which OpenProcessToken takes
// and nothing needs to close.
HANDLE WINAPI GetCurrentProcess(void);
// Frees a block that a call of the system handed out to be freed so (such as
// GetSecurityInfo's descriptor); null on success.
HLOCAL WINAPI LocalFree(HLOCAL hMem);
// Milliseconds since an arbitrary start; wraps at 2^32.
DWORD WINAPI GetTickCount(void);
void WINAPI Sleep(DWORD dwMilliseconds);

#ifdef __cplusplus
}
#endif

#endif
