#include "xp/windows/XpEventWindows.h"

XpEventWindows::XpEventWindows() : event_(nullptr) {}

XpEventWindows::~XpEventWindows() { Close(); }

QxStatus XpEventWindows::Create(bool manualReset)
{
    if (event_) return QXAPI_E_EXISTS;
    event_ = CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr);
    return event_ ? QXAPI_OK : QXAPI_E_FAILED;
}

QxStatus XpEventWindows::Set()
{
    if (!event_) return QXAPI_E_NOT_INIT;
    return SetEvent(event_) ? QXAPI_OK : QXAPI_E_FAILED;
}

QxStatus XpEventWindows::Reset()
{
    if (!event_) return QXAPI_E_NOT_INIT;
    return ResetEvent(event_) ? QXAPI_OK : QXAPI_E_FAILED;
}

QxStatus XpEventWindows::Wait() { return WaitTimeout(-1); }

QxStatus XpEventWindows::WaitTimeout(int timeoutMs)
{
    if (!event_) return QXAPI_E_NOT_INIT;
    // A negative time-out other than -1 would otherwise become a wait of
    // some 49 days; every negative value means no limit.
    const DWORD ms = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    switch (WaitForSingleObject(event_, ms)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        return QXAPI_OK;
    case WAIT_TIMEOUT:
        return QXAPI_E_TIMEOUT;
    default:
        return QXAPI_E_FAILED;
    }
}

void XpEventWindows::Close()
{
    if (!event_) return;
    CloseHandle(event_);
    event_ = nullptr;
}
