#ifndef QX_XP_WINDOWS_XPTHREADWINDOWS_H
#define QX_XP_WINDOWS_XPTHREADWINDOWS_H

#include "xp/IXpThread.h"

#include <windows.h>

// A Win32 thread. The object is the thread's parameter, so it must outlive
// the thread: its destructor joins before it closes.
class XpThreadWindows : public IXpThread {
public:
    XpThreadWindows();
    ~XpThreadWindows() override;

    QxStatus Start(XpThreadFunc fn, void* arg) override;
    QxStatus SetPriority(int level) override;
    QxStatus Join() override;
    void Close() override;

private:
    static DWORD WINAPI Entry(LPVOID self);

    bool running_;     // from a successful Start until joined
    HANDLE thread_;    // null when no thread is held
    XpThreadFunc fn_;
    void* arg_;
};

#endif
