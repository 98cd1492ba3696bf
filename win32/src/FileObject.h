#ifndef QX_W32_FILEOBJECT_H
#define QX_W32_FILEOBJECT_H

#include "KernelObject.h"
#include "OverlappedRecord.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace w32 {

// The lock of every file that is not a pipe (simulated devices, serial
// ports): it guards their pending requests and the OVERLAPPED records these
// write. The condition is notified whenever a request completes.
std::mutex& FileIoMutex();
std::condition_variable& FileIoCompleted();
using FileIoLock = std::unique_lock<std::mutex>;

// A file opened by CreateFileA other than a pipe end. The file calls reach it
// through this interface; GetOverlappedResult is the same for every kind.
class FileObject : public KernelObject {
public:
    // The file of handle, or null (with ERROR_INVALID_HANDLE when the handle
    // names nothing) when it is no such file.
    static std::shared_ptr<FileObject> Lookup(HANDLE handle);

    virtual BOOL Read(void* buffer, DWORD len, DWORD* done, OVERLAPPED* record) = 0;
    virtual BOOL Write(const void* buffer, DWORD len, DWORD* done, OVERLAPPED* record) = 0;
    // ERROR_NOT_SUPPORTED unless the file is a device.
    virtual BOOL IoControl(DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen,
                           DWORD* done, OVERLAPPED* record);
    // Completes the requests that thread started and that are still pending
    // with ERROR_OPERATION_ABORTED.
    virtual void Cancel(std::thread::id thread) = 0;

    // GetOverlappedResult: ERROR_IO_INCOMPLETE while the request of record is
    // pending, unless wait; else its bytes, and its error as the last error.
    BOOL Result(const OVERLAPPED* record, DWORD* done, BOOL wait);
};

// Whether object is a file of any kind, a pipe end included.
bool IsFile(const KernelObject& object);

// Records the outcome (OverlappedRecord.h), sets the record's event and wakes
// every waiter. Under FileIoMutex().
void CompleteRecordLocked(OVERLAPPED* record, DWORD error, DWORD bytes);

// Ends a call whose request was done within it: fills record (when given)
// and sets its event, then returns the outcome as the call's result.
BOOL FinishInCall(OVERLAPPED* record, DWORD error, DWORD bytes, DWORD* done);

}  // namespace w32

#endif
