#include "xp/windows/XpThreadWindows.h"

// Holds the object's guard for its scope.
class XpThreadWindows::Guarded {
public:
    explicit Guarded(HANDLE guard) : guard_(guard) { WaitForSingleObject(guard_, INFINITE); }
    ~Guarded() { ReleaseMutex(guard_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

private:
    HANDLE guard_;
};

XpThreadWindows::XpThreadWindows()
    : running_(false), thread_(nullptr), fn_(nullptr), arg_(nullptr),
      guard_(CreateMutexA(nullptr, FALSE, nullptr))
{
}

XpThreadWindows::~XpThreadWindows()
{
    Close();
    if (guard_) CloseHandle(guard_);
}

DWORD WINAPI XpThreadWindows::Entry(LPVOID self)
{
    // fn and arg were stored before the thread was created and change only
    // once it has been joined.
    auto* thread = static_cast<XpThreadWindows*>(self);
    thread->fn_(thread->arg_);
    return 0;
}

QxStatus XpThreadWindows::Start(XpThreadFunc fn, void* arg)
{
    if (!fn) return QXAPI_E_INVALID_ARG;
    if (!guard_) return QXAPI_E_FAILED;
    const Guarded guarded(guard_);
    if (thread_) return QXAPI_E_EXISTS;
    fn_ = fn;
    arg_ = arg;
    running_ = false;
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
    if (!guard_) return QXAPI_E_NOT_INIT;  // no thread was ever started
    const Guarded guarded(guard_);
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
    if (!guard_) return QXAPI_E_NOT_INIT;
    const Guarded guarded(guard_);
    if (!thread_) return QXAPI_E_NOT_INIT;
    if (running_) {
        WaitForSingleObject(thread_, INFINITE);
        running_ = false;
    }
    return QXAPI_OK;
}

void XpThreadWindows::Close()
{
    if (!guard_) return;
    const Guarded guarded(guard_);
    if (!thread_) return;
    Join();
    CloseHandle(thread_);
    thread_ = nullptr;
}
