#ifndef QX_XP_WINDOWS_XPGLOBALEVENTSWINDOWS_H
#define QX_XP_WINDOWS_XPGLOBALEVENTSWINDOWS_H

#include "xp/IXpGlobalEvents.h"
#include "xp/XpDeviceEntry.h"
#include "xp/windows/XpDriverWindows.h"

#include <windows.h>

#include <atomic>
#include <list>

// Device events from a hidden window that the system's device-change
// notifications reach. The window procedure identifies each arriving
// interface of the two classes with its identity request, keeps the devices
// it knows (path and identity), and posts an event to the window for each
// arrival and for the removal of a known device; WaitEvent takes them off
// the window's queue in order.
//
// Start, WaitEvent and the destructor run on one thread, the window's (the
// destructor also after WaitEvent has returned QXAPI_E_ABORTED); the device
// list is only ever used there and has no lock. Stop may come from any thread.
class XpGlobalEventsWindows : public IXpGlobalEvents {
public:
    // How long a driver has to answer the identity request, which it answers
    // from what it knows of its device. One that takes longer counts as a
    // device that could not be identified: while the request waits, the
    // window's thread hears of no other device.
    static constexpr DWORD kIdentityTimeoutMs = 2000;

    // identityTimeoutMs (INFINITE: none) replaces kIdentityTimeoutMs, for
    // tests of a driver that answers late or never.
    explicit XpGlobalEventsWindows(DWORD identityTimeoutMs = kIdentityTimeoutMs);
    ~XpGlobalEventsWindows() override;

    XpGlobalEventsWindows(const XpGlobalEventsWindows&) = delete;
    XpGlobalEventsWindows& operator=(const XpGlobalEventsWindows&) = delete;

    QxStatus Stop() override;
    QxStatus WaitEvent(int* type, XpGlobalEvent* event) override;
    // QXAPI_E_EXISTS while a window of an earlier start exists; after a stop
    // the earlier registration is released and the list made anew.
    QxStatus Start() override;

private:
    // Lists a device; QXAPI_E_EXISTS (and the entry left as it is) when its
    // path is listed already.
    QxStatus AddDevice(const char* path, uint64_t identity);
    // Unlists a device and gives its identity; QXAPI_E_NOT_FOUND.
    QxStatus RemoveDevice(const char* path, uint64_t* identity);
    // The identity request of kind on a driver opened for overlapped
    // requests. It is given up once the source stops (or has stopped) or the
    // driver has not answered in time, and then fails as any other failed
    // request does.
    bool ReadIdentity(XpDriverWindows& driver, int kind, uint64_t* identity);
    bool IdentifyByPath(const char* path, int kind, uint64_t* identity);
    // pathOut holds 256 characters.
    bool IdentifyByIndex(int index, int kind, uint64_t* identity, char* pathOut);

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR object);
    // Lists or unlists the device of a notification and posts its event.
    void OnDeviceChange(WPARAM change, LPARAM record);
    // Posts an event with a new identity block, which its message owns.
    void PostEvent(UINT message, int kind, uint64_t identity);
    // Frees the blocks of the events still queued for the window, leaving a
    // quit request of the thread where it is.
    void DropQueuedEvents();
    // Asks the loop to end as the window ends, unless a quit request of the
    // thread's is pending already: that one ends it, and keeps its exit code.
    void EndLoop();
    // Takes back the quit request that the window's end left for its thread.
    void TakeBackQuit();
    // Lists the devices of a class present now, without events.
    void Scan(int kind);

    std::list<XpDeviceEntry> devices_;
    HDEVNOTIFY notification_;
    std::atomic<HWND> window_;
    bool windowAlive_;  // the window has not yet been destroyed
    bool quitPosted_;   // its destruction asked the thread's loop to end
    const DWORD identityTimeoutMs_;
    // Set by Stop, from any thread; cleared by Start. It is the cancel flag
    // of every identity request as well: an identity request under way holds
    // the window's thread, which would only see the close once the driver
    // answers, and one that comes after the stop would hold it again.
    std::atomic<bool> stopping_;
};

#endif
