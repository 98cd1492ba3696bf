#ifndef QX_W32_OVERLAPPEDRECORD_H
#define QX_W32_OVERLAPPEDRECORD_H

#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace w32 {

// The OVERLAPPED protocol of every file, pipe ends included: Internal holds
// STATUS_PENDING while the request is pending, then 0 or its error, and
// InternalHigh the bytes. Each kind of file calls these under its own lock,
// which also guards the waiters it wakes when a request completes.

// Marks the request of record as pending.
void BeginRecordLocked(OVERLAPPED* record);
// Records the outcome and sets the record's event; waking the waiters is the
// caller's.
void WriteRecordLocked(OVERLAPPED* record, DWORD error, DWORD bytes);
// Whether the request of record is still pending.
bool RecordPendingLocked(const OVERLAPPED* record);
// The outcome of the completed request of record: TRUE with the bytes in
// *done (if given), or FALSE with its error as the last error.
BOOL RecordResultLocked(const OVERLAPPED* record, DWORD* done);

// The end of a call that started the request of record, under lock, whose
// completed is notified as requests complete: while the request is pending,
// FALSE with ERROR_IO_PENDING (and *done 0, if given) on a handle opened for
// overlapped I/O, else a wait for it; then its outcome.
BOOL AwaitRecordLocked(std::unique_lock<std::mutex>& lock, std::condition_variable& completed,
                       const OVERLAPPED* record, DWORD* done, bool overlapped);
// GetOverlappedResult for record, under lock as above: while the request is
// pending, FALSE with ERROR_IO_INCOMPLETE unless wait; else a wait on the
// record's event (the lock let go meanwhile), or for the request itself when
// the record names no event. A failed wait gives FALSE with its error, and a
// request still pending once the event is set ERROR_IO_INCOMPLETE; else the
// request's outcome.
BOOL OverlappedResultLocked(std::unique_lock<std::mutex>& lock,
                            std::condition_variable& completed, const OVERLAPPED* record,
                            DWORD* done, bool wait);

// Sets or resets the event of an OVERLAPPED record, if it names one, leaving
// the caller's last error as it was.
void ChangeRecordEvent(HANDLE event, bool set);

}  // namespace w32

#endif
