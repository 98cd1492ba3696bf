#ifndef QX_W32_DEVICES_H
#define QX_W32_DEVICES_H

#include <w32/fileio.h>
#include <w32/types.h>

// Share modes of CreateFileA: what other opens of the same device may do
// while this handle is open. A device opened with a share mode of 0 is held
// exclusively: any other open of it fails with ERROR_SHARING_VIOLATION, and
// so does an open whose own share mode refuses what an earlier handle does.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#ifdef __cplusplus
extern "C" {
#endif

// Sends an I/O control request to the device of hDevice. As with ReadFile, a
// handle opened with FILE_FLAG_OVERLAPPED needs lpOverlapped: the call resets
// its event and either completes at once (record filled, event set) or fails
// with ERROR_IO_PENDING and completes later, from whatever thread the device
// completes it on; GetOverlappedResult and CancelIo work on it as on a pipe.
// Without a record the call returns once the request has completed, and
// lpBytesReturned is required. A request that the device fails leaves its
// code as the last error, which may be a driver's own status (bit 29 set).
// Handles of other kinds fail with ERROR_NOT_SUPPORTED (pipes and serial
// ports) or ERROR_INVALID_HANDLE (objects that are not files).
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);

#ifdef __cplusplus
}
#endif

#endif
