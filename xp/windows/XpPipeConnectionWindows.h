#ifndef QX_XP_WINDOWS_XPPIPECONNECTIONWINDOWS_H
#define QX_XP_WINDOWS_XPPIPECONNECTIONWINDOWS_H

#include "xp/IXpPipeConnection.h"
#include "xp/windows/XpPipeBaseWindows.h"

#include <windows.h>

#include <atomic>

// A named-pipe end. A client end is opened without FILE_FLAG_OVERLAPPED, so
// its transfers complete inside ReadFile and WriteFile; a read's time-out and
// Abort bound only the poll for its first byte. A server end (made by
// XpPipeListenerWindows) is overlapped and reads whole messages; its
// transfers are waited for with the time-out and can be aborted.
class XpPipeConnectionWindows : public IXpPipeConnection, public XpPipeBaseWindows {
public:
    XpPipeConnectionWindows();
    // The server end of a connection on pipe, an instance that a listener
    // has connected; the object owns it from now on.
    explicit XpPipeConnectionWindows(HANDLE serverInstance);
    ~XpPipeConnectionWindows() override;

    QxStatus Init() override;
    QxStatus Open(const char* name) override;
    QxStatus Flush() override;
    QxStatus Write(const void* buf, int len, int timeoutMs) override;
    QxStatus Read(void* buf, int len, int timeoutMs) override;
    QxStatus Abort() override;
    QxStatus ResetAbort() override;
    void Close() override;
    QxStatus CheckServerUser() override;
    QxStatus GetClientProcessId(uint32_t* processId) override;

private:
    // Ends a transfer that went pending: waits up to ms for it or for the
    // abort event. QXAPI_OK once it has completed, else the status of a
    // transfer given up (it is cancelled and its end awaited first).
    QxStatus AwaitTransfer(DWORD ms);
    // Polls for the first byte to read, up to *remaining ms, which it lowers
    // by the time spent.
    QxStatus PollForData(DWORD* remaining);
    // The common refusals of a transfer.
    QxStatus CheckTransfer(const void* buf, int len) const;

    HANDLE pipe_;
    // Made by the first Init, which may meet an Abort from another thread.
    std::atomic<HANDLE> abortEvent_;
    std::atomic<bool> aborted_;
    OVERLAPPED overlapped_;
    bool serverSide_;
};

#endif
