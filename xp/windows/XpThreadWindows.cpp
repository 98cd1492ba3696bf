#include "xp/windows/XpThreadWindows.h"

XpThreadWindows::XpThreadWindows() : running_(false), thread_(nullptr), fn_(nullptr), arg_(nullptr)
{
}

XpThreadWindows::~XpThreadWindows() { Close(); }

DWORD WINAPI XpThreadWindows::Entry(LPVOID self)
{
    auto* thread = static_cast<XpThreadWindows*>(self);
    thread->fn_(thread->arg_);
    return 0;
}

QxStatus XpThreadWindows::Start(XpThreadFunc fn, void* arg)
{
    if (!fn) return QXAPI_E_INVALID_ARG;
    if (thread_) return QXAPI_E_EXISTS;
    fn_ = fn;
    arg_ = arg;
    HANDLE thread = CreateThread(nullptr, 0, Entry, this, 0, nullptr);
    if (!thread) return QXAPI_E_FAILED;
    thread_ = thread;
    running_ = true;
    return QXAPI_OK;
}

QxStatus XpThreadWindows::SetPriority(int level)
{
    static const int kPriorities[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                      THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL,
                                      THREAD_PRIORITY_HIGHEST};
    if (!thread_) return QXAPI_E_NOT_INIT;
    if (level < 0 || level >= static_cast<int>(sizeof(kPriorities) / sizeof(kPriorities[0])))
        return QXAPI_E_INVALID_ARG;
    // Raising a priority may need a privilege the process lacks; the thread
    // then simply runs as before.
    SetThreadPriority(thread_, kPriorities[level]);
    return QXAPI_OK;
}

QxStatus XpThreadWindows::Join()
{
    if (!thread_) return QXAPI_E_NOT_INIT;
    if (running_) {
        WaitForSingleObject(thread_, INFINITE);
        running_ = false;
    }
    return QXAPI_OK;
}

void XpThreadWindows::Close()
{
    if (!thread_) return;
    Join();
    CloseHandle(thread_);
    thread_ = nullptr;
}
