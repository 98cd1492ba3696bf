#ifndef QX_W32_FILEIO_H
#define QX_W32_FILEIO_H

#include <w32/types.h>

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_FLAG_OVERLAPPED 0x40000000u

// The Internal field of an OVERLAPPED record while its operation is pending.
#define STATUS_PENDING ((DWORD)0x00000103u)

// The record of one overlapped operation. The stand-in keeps the outcome in
// Internal (STATUS_PENDING, then 0 or the operation's error code) and the
// bytes moved in InternalHigh; callers read them through GetOverlappedResult.
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

#ifdef __cplusplus
extern "C" {
#endif

// Opens an existing object by name. Only the pipe namespace ("\\.\pipe\NAME")
// is served: the call connects to an instance of the named pipe (see
// namedpipes.h). Other paths fail with ERROR_FILE_NOT_FOUND.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                          HANDLE hTemplateFile);

// Transfers. On a handle opened with FILE_FLAG_OVERLAPPED lpOverlapped is
// required; the call resets its event, and either completes at once (the
// record is filled and its event set as well) or fails with ERROR_IO_PENDING
// and completes later on the I/O thread. On any other handle the call returns
// when the transfer is done; a record given to it is filled as well.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

// The outcome of an overlapped operation: ERROR_IO_INCOMPLETE while it is
// pending (unless bWait), else its bytes and, on failure, its error as the
// last error (ERROR_MORE_DATA comes with the bytes delivered). With bWait the
// call waits on the record's event, not on the operation: a failed wait
// fails the call with the wait's error, and an event set while the operation
// is still pending gives ERROR_IO_INCOMPLETE. A record without an event is
// waited for until its operation ends.
BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait);

// Cancels the pending operations that the calling thread started on hFile.
// Each completes with ERROR_OPERATION_ABORTED and sets its event before the
// call returns; its buffer is no longer used. A write whose message has begun
// to go out cannot be taken back: it is finished from a copy and completes as
// done.
BOOL WINAPI CancelIo(HANDLE hFile);

#ifdef __cplusplus
}
#endif

#endif
