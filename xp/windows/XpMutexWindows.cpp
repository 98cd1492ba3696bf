#include "xp/windows/XpMutexWindows.h"

XpMutexWindows::XpMutexWindows() : created_(false), mutex_(nullptr) {}

XpMutexWindows::~XpMutexWindows() { Close(); }

QxStatus XpMutexWindows::Create()
{
    if (created_) return QXAPI_E_EXISTS;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (!mutex) return QXAPI_E_NO_RESOURCES;
    mutex_ = mutex;
    created_ = true;
    return QXAPI_OK;
}

QxStatus XpMutexWindows::Lock()
{
    if (!created_) return QXAPI_E_NOT_INIT;
    // WAIT_ABANDONED also makes the caller the owner; it still has to unlock.
    return WaitForSingleObject(mutex_, INFINITE) == WAIT_OBJECT_0 ? QXAPI_OK : QXAPI_E_UNAVAILABLE;
}

QxStatus XpMutexWindows::Unlock()
{
    if (!created_) return QXAPI_E_NOT_INIT;
    return ReleaseMutex(mutex_) ? QXAPI_OK : QXAPI_E_UNLOCK_FAILED;
}

void XpMutexWindows::Close()
{
    if (!created_) return;
    CloseHandle(mutex_);
    mutex_ = nullptr;
    created_ = false;
}
