#ifndef QX_W32_DEVICENOTIFICATION_H
#define QX_W32_DEVICENOTIFICATION_H

#include "KernelObject.h"

#include <cstddef>

namespace w32 {

// A window's registration for device-interface notifications: those of one
// class, or of every class.
class DeviceNotification : public KernelObject {
public:
    DeviceNotification(HWND window, const GUID& interfaceClass, bool allClasses);

    // Whether a notification for an interface of interfaceClass is for it.
    bool Wants(const GUID& interfaceClass) const;
    HWND Window() const { return window_; }

    // Sends WM_DEVICECHANGE with event and a copy of record to the windows
    // that should have it (see w32sim::SendDeviceChange).
    static void Broadcast(WPARAM event, const void* record, std::size_t size, DWORD timeoutMs);

private:
    const HWND window_;
    const GUID interfaceClass_;
    const bool allClasses_;
};

}  // namespace w32

#endif
