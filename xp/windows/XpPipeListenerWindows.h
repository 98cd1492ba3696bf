#ifndef QX_XP_WINDOWS_XPPIPELISTENERWINDOWS_H
#define QX_XP_WINDOWS_XPPIPELISTENERWINDOWS_H

#include "xp/IXpPipeListener.h"
#include "xp/windows/XpPipeBaseWindows.h"

#include <windows.h>

// Listens on a named pipe of this process: each WaitConnect creates one
// overlapped message-mode instance, waits for a client on it and hands it out
// as a server-side XpPipeConnectionWindows. No instance is held between
// calls. The pipe keeps the platform's default security, which admits only
// the creating user and the administrators to connect for writing, unless it
// was created for all users (a null DACL: every user may connect).
class XpPipeListenerWindows : public IXpPipeListener, public XpPipeBaseWindows {
public:
    XpPipeListenerWindows();
    ~XpPipeListenerWindows() override;

    QxStatus Create(const char* name) override;
    QxStatus WaitConnect(IXpPipeConnection** conn) override;
    QxStatus Abort() override;
    QxStatus CreateForAllUsers(const char* name) override;

private:
    // Create, with the pipe's security chosen.
    QxStatus CreatePipe(const char* name, bool allUsers);
    // Creates one instance with the pipe's security.
    HANDLE NewInstance();
    // Waits for the client of instance, or for the stop event.
    QxStatus AwaitClient(HANDLE instance);

    bool created_;
    bool allUsers_;
    char path_[100];
    HANDLE stopEvent_;
    OVERLAPPED overlapped_;
};

#endif
