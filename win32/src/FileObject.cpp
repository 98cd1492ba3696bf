#include "FileObject.h"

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
    return OverlappedResultLocked(lock, FileIoCompleted(), record, done, wait != FALSE);
}

void CompleteRecordLocked(OVERLAPPED* record, DWORD error, DWORD bytes)
{
    WriteRecordLocked(record, error, bytes);
    FileIoCompleted().notify_all();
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
