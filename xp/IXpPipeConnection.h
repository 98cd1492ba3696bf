#ifndef QX_XP_IXPPIPECONNECTION_H
#define QX_XP_IXPPIPECONNECTION_H

#include "xp/IInterface.h"
#include "xp/QxStatus.h"

#include <cstdint>

// One end of a named pipe: a client end opened by name, or the server end of
// a connection handed out by an IXpPipeListener. Init comes first. Transfers
// move exactly len bytes or fail; timeoutMs is in milliseconds, -1 (any
// negative value) for no limit. One thread at a time transfers; Abort may
// come from any thread and refuses every transfer until ResetAbort or Init.
class IXpPipeConnection : public IInterface {
public:
    virtual QxStatus Init() = 0;
    // Opens the pipe "\\.\pipe\" + name (name: at most 250 characters).
    virtual QxStatus Open(const char* name) = 0;
    // Drops the bytes waiting to be read now.
    virtual QxStatus Flush() = 0;
    virtual QxStatus Write(const void* buf, int len, int timeoutMs) = 0;
    virtual QxStatus Read(void* buf, int len, int timeoutMs) = 0;
    // Ends the transfer waiting now, if any; always QXAPI_OK.
    virtual QxStatus Abort() = 0;
    virtual QxStatus ResetAbort() = 0;
    virtual void Close() = 0;
    // On a client end: QXAPI_OK when the pipe's server runs as this user or
    // as the system (the local system account or the administrators), the
    // owner of the pipe telling; QXAPI_E_FAILED when it is another, or the
    // system cannot tell. Whoever serves a well-known name first gets its
    // clients, so a client of a service checks before it trusts the pipe.
    // QXAPI_E_NOT_INIT while closed, QXAPI_E_NOT_SUPPORTED on a server end.
    virtual QxStatus CheckServerUser() = 0;
    // On a server end: the identifier of the client's process, the one that
    // opened the client end, so that a server can tell which process sends
    // a request. QXAPI_E_NOT_SUPPORTED on a client end and where the system
    // cannot tell (Windows XP); QXAPI_E_NOT_INIT while closed; QXAPI_E_FAILED
    // when the system refuses.
    virtual QxStatus GetClientProcessId(uint32_t* processId) = 0;
};

#endif
