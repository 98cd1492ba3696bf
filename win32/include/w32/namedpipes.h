#ifndef QX_W32_NAMEDPIPES_H
#define QX_W32_NAMEDPIPES_H

#include <w32/fileio.h>
#include <w32/types.h>

#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u

#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_TYPE_MESSAGE 0x00000004u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_READMODE_MESSAGE 0x00000002u
#define PIPE_WAIT 0x00000000u
#define PIPE_NOWAIT 0x00000001u

#define PIPE_UNLIMITED_INSTANCES 255

#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000u
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu

#ifdef __cplusplus
extern "C" {
#endif

// Named pipes. Each pipe is a Unix-domain socket in the pipe directory and
// each message a 4-byte little-endian length and its bytes: win32/README.md
// gives the whole mapping. All instances of one name live in one process.
// Every pipe admits only its creator's user (and root), whatever security
// attributes are given; PIPE_NOWAIT is not supported.
HANDLE WINAPI CreateNamedPipeA(LPCSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode,
                               DWORD nMaxInstances, DWORD nOutBufferSize, DWORD nInBufferSize,
                               DWORD nDefaultTimeOut, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped);
BOOL WINAPI DisconnectNamedPipe(HANDLE hNamedPipe);
BOOL WINAPI PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize,
                          LPDWORD lpBytesRead, LPDWORD lpTotalBytesAvail,
                          LPDWORD lpBytesLeftThisMessage);
// Waits until an instance of the pipe is free for a client; ERROR_SEM_TIMEOUT
// when none became free in time, ERROR_FILE_NOT_FOUND when the pipe does not
// exist or goes away. NMPWAIT_USE_DEFAULT_WAIT waits 50 ms.
BOOL WINAPI WaitNamedPipeA(LPCSTR lpNamedPipeName, DWORD nTimeOut);
// The identifier of the process at the client end of a server instance: the
// process that opened it, as the socket's peer credentials tell (SO_PEERCRED,
// taken when the client connected). ERROR_INVALID_PARAMETER on a client end,
// ERROR_PIPE_LISTENING or ERROR_PIPE_NOT_CONNECTED on an instance without a
// client. Newer than Windows XP: programs for it look the call up in
// "kernel32.dll" at run time.
BOOL WINAPI GetNamedPipeClientProcessId(HANDLE Pipe, ULONG* ClientProcessId);

#ifdef __cplusplus
}
#endif

#endif
