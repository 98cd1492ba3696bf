#ifndef QX_XP_IXPPIPELISTENER_H
#define QX_XP_IXPPIPELISTENER_H

#include "xp/IInterface.h"
#include "xp/IXpPipeConnection.h"
#include "xp/QxStatus.h"

// The server side of a pipe of this process: waits for one client at a time
// and hands out each connection, already initialised and open. Only the
// user who runs the process (and the system's administrators) can connect,
// unless the pipe was created for all users.
class IXpPipeListener : public IInterface {
public:
    // Names the pipe "\\.\pipe\" + name (name: at most 90 characters).
    virtual QxStatus Create(const char* name) = 0;
    // Waits without limit for a client; on QXAPI_OK *conn is the caller's
    // connection, to be deleted through IInterface.
    virtual QxStatus WaitConnect(IXpPipeConnection** conn) = 0;
    // Ends the WaitConnect waiting now, or else the next one.
    virtual QxStatus Abort() = 0;
    // As Create, for a service that every user of the machine reaches: any
    // user may connect to the pipe (a null DACL), so any user could also
    // make instances of it; clients check the server (CheckServerUser).
    virtual QxStatus CreateForAllUsers(const char* name) = 0;
};

#endif
