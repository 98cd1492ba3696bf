#ifndef QX_XP_WINDOWS_XPMUTEXWINDOWS_H
#define QX_XP_WINDOWS_XPMUTEXWINDOWS_H

#include "xp/IXpMutex.h"

#include <windows.h>

// An unnamed Win32 mutex.
class XpMutexWindows : public IXpMutex {
public:
    XpMutexWindows();
    ~XpMutexWindows() override;

    QxStatus Create() override;
    QxStatus Lock() override;
    QxStatus Unlock() override;
    void Close() override;

private:
    bool created_;
    HANDLE mutex_;  // valid while created
};

#endif
