#ifndef QX_XP_WINDOWS_XPTHREADWINDOWS_H
#define QX_XP_WINDOWS_XPTHREADWINDOWS_H

#include "xp/IXpThread.h"

#include <windows.h>

// A Win32 thread. The object is the thread's parameter, so it must outlive
// the thread: its destructor joins before it closes.
//
// Start, SetPriority, Join and Close may come from several threads at once:
// a guard of the object's own keeps its handle and its running flag, so
// that two Starts cannot both start a thread and two Closes cannot close
// one handle twice. A Join holds the guard while it waits, so the others
// (a second Join among them) wait behind it until the thread has ended.
class XpThreadWindows : public IXpThread {
public:
    XpThreadWindows();
    ~XpThreadWindows() override;

    QxStatus Start(XpThreadFunc fn, void* arg) override;
    QxStatus SetPriority(int level) override;
    QxStatus Join() override;
    void Close() override;

private:
    class Guarded;

    static DWORD WINAPI Entry(LPVOID self);

    bool running_;     // from a successful Start until joined
    HANDLE thread_;    // null when no thread is held
    XpThreadFunc fn_;
    void* arg_;
    // A Win32 mutex around the fields above, recursive, as Close joins under
    // it; null when it could not be made, and then no thread is started.
    HANDLE guard_;
};

#endif
