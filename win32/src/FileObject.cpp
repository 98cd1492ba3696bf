#include "FileObject.h"

#include "EventObject.h"
#include "HandleTable.h"
#include "LastError.h"
#include "PipeEnd.h"

namespace w32 {

std::mutex& FileIoMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& FileIoCompleted()
{
    static std::condition_variable* completed = new std::condition_variable;
    return *completed;
}

namespace {

// Sets the event a record names, if any, leaving the last error alone.
void SetRecordEvent(HANDLE event)
{
    if (!event) return;
    const DWORD saved = GetLastError();
    if (auto object = HandleTable::LookupAs<EventObject>(event)) object->Set();
    SetLastError(saved);
}

}  // namespace

std::shared_ptr<FileObject> FileObject::Lookup(HANDLE handle)
{
    return std::dynamic_pointer_cast<FileObject>(HandleTable::Lookup(handle));
}

bool IsFile(const KernelObject& object)
{
    return dynamic_cast<const FileObject*>(&object) || dynamic_cast<const PipeEnd*>(&object);
}

BOOL FileObject::IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD*, OVERLAPPED*)
{
    return Fail(ERROR_NOT_SUPPORTED);
}

BOOL FileObject::Result(const OVERLAPPED* record, DWORD* done, BOOL wait)
{
    FileIoLock lock(FileIoMutex());
    if (RecordPendingLocked(record)) {
        if (!wait) return Fail(ERROR_IO_INCOMPLETE);
        FileIoCompleted().wait(lock, [record] { return !RecordPendingLocked(record); });
    }
    return RecordResultLocked(record, done);
}

void BeginRecordLocked(OVERLAPPED* record)
{
    __atomic_store_n(&record->InternalHigh, ULONG_PTR{0}, __ATOMIC_RELAXED);
    __atomic_store_n(&record->Internal, ULONG_PTR{STATUS_PENDING}, __ATOMIC_RELEASE);
}

void CompleteRecordLocked(OVERLAPPED* record, DWORD error, DWORD bytes)
{
    // The owner may reuse the record once Internal is written: read its event
    // first and leave the record alone afterwards.
    const HANDLE event = record->hEvent;
    __atomic_store_n(&record->InternalHigh, ULONG_PTR{bytes}, __ATOMIC_RELAXED);
    __atomic_store_n(&record->Internal, ULONG_PTR{error}, __ATOMIC_RELEASE);
    SetRecordEvent(event);
    FileIoCompleted().notify_all();
}

bool RecordPendingLocked(const OVERLAPPED* record)
{
    return __atomic_load_n(&record->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING;
}

BOOL RecordResultLocked(const OVERLAPPED* record, DWORD* done)
{
    const auto error = static_cast<DWORD>(__atomic_load_n(&record->Internal, __ATOMIC_ACQUIRE));
    const auto bytes = static_cast<DWORD>(__atomic_load_n(&record->InternalHigh, __ATOMIC_RELAXED));
    if (done) *done = bytes;
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL FinishInCall(OVERLAPPED* record, DWORD error, DWORD bytes, DWORD* done)
{
    if (record) {
        FileIoLock lock(FileIoMutex());
        CompleteRecordLocked(record, error, bytes);
    }
    if (done) *done = bytes;
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

}  // namespace w32
