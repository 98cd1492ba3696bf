#include "OverlappedRecord.h"

#include "EventObject.h"
#include "HandleTable.h"
#include "LastError.h"

namespace w32 {

void BeginRecordLocked(OVERLAPPED* record)
{
    __atomic_store_n(&record->InternalHigh, ULONG_PTR{0}, __ATOMIC_RELAXED);
    __atomic_store_n(&record->Internal, ULONG_PTR{STATUS_PENDING}, __ATOMIC_RELEASE);
}

void WriteRecordLocked(OVERLAPPED* record, DWORD error, DWORD bytes)
{
    // The record may be reused by its owner as soon as Internal is written, so
    // its event is read first and the record not touched afterwards.
    const HANDLE event = record->hEvent;
    __atomic_store_n(&record->InternalHigh, ULONG_PTR{bytes}, __ATOMIC_RELAXED);
    __atomic_store_n(&record->Internal, ULONG_PTR{error}, __ATOMIC_RELEASE);
    ChangeRecordEvent(event, true);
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

namespace {

void WaitForRecord(std::unique_lock<std::mutex>& lock, std::condition_variable& completed,
                   const OVERLAPPED* record)
{
    completed.wait(lock, [record] { return !RecordPendingLocked(record); });
}

}  // namespace

BOOL AwaitRecordLocked(std::unique_lock<std::mutex>& lock, std::condition_variable& completed,
                       const OVERLAPPED* record, DWORD* done, bool overlapped)
{
    if (RecordPendingLocked(record)) {
        if (overlapped) {
            if (done) *done = 0;
            return Fail(ERROR_IO_PENDING);
        }
        WaitForRecord(lock, completed, record);
    }
    return RecordResultLocked(record, done);
}

BOOL OverlappedResultLocked(std::unique_lock<std::mutex>& lock,
                            std::condition_variable& completed, const OVERLAPPED* record,
                            DWORD* done, bool wait)
{
    if (RecordPendingLocked(record)) {
        if (!wait) return Fail(ERROR_IO_INCOMPLETE);
        const HANDLE event = record->hEvent;
        if (!event) {
            // The platform then waits on the file handle, which is signalled
            // as a request on it ends; the record says so here.
            WaitForRecord(lock, completed, record);
            return RecordResultLocked(record, done);
        }
        // As on the platform, the wait is on the record's event, which the
        // request sets as it ends: an event that cannot be waited on fails
        // the call, and one set early returns while the request goes on.
        lock.unlock();
        const DWORD waited = WaitForSingleObject(event, INFINITE);
        lock.lock();
        if (waited == WAIT_FAILED) return FALSE;
        if (RecordPendingLocked(record)) return Fail(ERROR_IO_INCOMPLETE);
    }
    return RecordResultLocked(record, done);
}

void ChangeRecordEvent(HANDLE event, bool set)
{
    if (!event) return;
    const DWORD saved = GetLastError();
    if (auto object = HandleTable::LookupAs<EventObject>(event)) {
        if (set)
            object->Set();
        else
            object->Reset();
    }
    SetLastError(saved);
}

}  // namespace w32
