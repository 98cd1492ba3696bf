#ifndef QX_XP_WINDOWS_XPEVENTWINDOWS_H
#define QX_XP_WINDOWS_XPEVENTWINDOWS_H

#include "xp/IXpEvent.h"

#include <windows.h>

// An unnamed Win32 event.
class XpEventWindows : public IXpEvent {
public:
    XpEventWindows();
    ~XpEventWindows() override;

    QxStatus Create(bool manualReset) override;
    QxStatus Set() override;
    QxStatus Reset() override;
    QxStatus Wait() override;
    QxStatus WaitTimeout(int timeoutMs) override;
    void Close() override;

private:
    HANDLE event_;  // null when none
};

#endif
