#ifndef QX_W32_SYNC_H
#define QX_W32_SYNC_H

#include <w32/types.h>

#define INFINITE 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define WAIT_OBJECT_0 ((DWORD)0x00000000u)
#define WAIT_ABANDONED ((DWORD)0x00000080u)
#define WAIT_ABANDONED_0 ((DWORD)0x00000080u)
#define WAIT_TIMEOUT ((DWORD)0x00000102u)
#define WAIT_FAILED ((DWORD)0xFFFFFFFFu)

#ifdef __cplusplus
extern "C" {
#endif

// Events. Names are not supported: only unnamed events are made.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);

// Mutexes: owned by one thread at a time, recursive. Only unnamed mutexes.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCSTR lpName);
BOOL WINAPI ReleaseMutex(HANDLE hMutex);

// Waits. WaitForMultipleObjects waits for any one object (bWaitAll must be
// FALSE); the lowest signalled index wins and only that object is consumed.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds);

#ifdef __cplusplus
}
#endif

#endif
