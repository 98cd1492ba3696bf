#ifndef QX_SVC_SUBSTITUTE_QXEEVENTPIPEEND_H
#define QX_SVC_SUBSTITUTE_QXEEVENTPIPEEND_H

#include "xp/QxStatus.h"

#include <windows.h>

#include <cstdint>
#include <string>

// The substitute service's end of one client's event pipe: a client end
// opened for overlapped I/O, so that every send has a time limit. A client
// that does not read its events fills its pipe, and a send that could wait
// for it without limit would stall the service for every other client.
class QxeEventPipeEnd {
public:
    QxeEventPipeEnd();
    // Closes the pipe.
    ~QxeEventPipeEnd();
    QxeEventPipeEnd(const QxeEventPipeEnd&) = delete;
    QxeEventPipeEnd& operator=(const QxeEventPipeEnd&) = delete;

    // Opens "\\.\pipe\" + name as a client. A pipe not there yet, or whose
    // instance is still busy, is tried again for about a second: a client
    // registers its pipe once its accept thread has begun, which may be just
    // before that thread's instance listens. QXAPI_E_NOT_FOUND when it could
    // not be opened, QXAPI_E_FAILED when no event could be made for it.
    QxStatus Open(const std::string& name);

    // Sends one message, its short header and then its body (at most 65534
    // bytes), within limitMs for both. False when the pipe fails or the
    // client has not taken the message in time; the pipe is then of no more
    // use (a message may be cut) and the caller closes it.
    bool Send(const uint8_t* body, int length, DWORD limitMs);

private:
    // Writes length bytes within ms; a write that has not completed by then
    // is cancelled, and has ended, before this returns false.
    bool Write(const void* bytes, DWORD length, DWORD ms);

    HANDLE pipe_;
    OVERLAPPED record_;
};

#endif
