#include "DeviceNotification.h"

#include "Faults.h"
#include "HandleTable.h"
#include "LastError.h"
#include "ThreadQueue.h"
#include "WindowObject.h"

#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace w32 {

namespace {

// The registrations in force, under UserMutex(); made on first use and never
// destroyed.
std::vector<std::shared_ptr<DeviceNotification>>& RegistrationsLocked()
{
    static auto* registrations = new std::vector<std::shared_ptr<DeviceNotification>>;
    return *registrations;
}

// The smallest filter and record of a device interface: the 32-bit
// platform's size of DEV_BROADCAST_DEVICEINTERFACE_W.
constexpr DWORD kInterfaceFilterSize = 32;
constexpr std::size_t kInterfaceNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);

// The windows that a record goes to: for a device interface those registered
// for its class, for anything else every window.
std::vector<std::shared_ptr<WindowObject>> Recipients(const void* record, std::size_t size)
{
    DEV_BROADCAST_HDR header{};
    std::memcpy(&header, record, std::min(size, sizeof(header)));
    if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || size < kInterfaceNameOffset)
        return WindowObject::All();
    GUID interfaceClass{};
    std::memcpy(&interfaceClass,
                static_cast<const BYTE*>(record) +
                    offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid),
                sizeof(GUID));
    std::vector<std::shared_ptr<WindowObject>> windows;
    UserLock lock(UserMutex());
    for (const auto& registration : RegistrationsLocked()) {
        if (!registration->Wants(interfaceClass)) continue;
        auto window = WindowObject::FindLocked(registration->Window());
        if (window && std::find(windows.begin(), windows.end(), window) == windows.end())
            windows.push_back(std::move(window));
    }
    return windows;
}

}  // namespace

DeviceNotification::DeviceNotification(HWND window, const GUID& interfaceClass, bool allClasses)
    : window_(window), interfaceClass_(interfaceClass), allClasses_(allClasses)
{
}

bool DeviceNotification::Wants(const GUID& interfaceClass) const
{
    return allClasses_ || IsEqualGUID(interfaceClass, interfaceClass_);
}

void DeviceNotification::Broadcast(WPARAM event, const void* record, std::size_t size,
                                   DWORD timeoutMs)
{
    if (!record || size < sizeof(DEV_BROADCAST_HDR)) return;
    for (const auto& window : Recipients(record, size)) {
        auto message = std::make_shared<SentMessage>();
        message->window = window->Handle();
        message->message = WM_DEVICECHANGE;
        message->wParam = event;
        message->data.assign(static_cast<const BYTE*>(record),
                             static_cast<const BYTE*>(record) + size);
        message->lParam = reinterpret_cast<LPARAM>(message->data.data());
        // The system's notifications come from outside the receiving thread;
        // one for a window of the caller's own is handled in its next loop.
        window->Send(message, !window->OwnedByCaller(), timeoutMs);
    }
}

}  // namespace w32

HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter,
                                              DWORD Flags)
{
    if (w32::InjectedFailure(w32sim::Call::kRegisterDeviceNotification)) return nullptr;
    if (Flags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) {
        w32::Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(NotificationFilter);
    if (!filter || filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        filter->dbcc_size < w32::kInterfaceFilterSize) {
        w32::Fail(ERROR_INVALID_DATA);
        return nullptr;
    }
    const HWND window = static_cast<HWND>(hRecipient);
    if (!w32::WindowObject::Find(window)) {
        w32::Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto registration = std::make_shared<w32::DeviceNotification>(
            window, filter->dbcc_classguid, (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0);
        const HANDLE handle = w32::HandleTable::Insert(registration);
        w32::UserLock lock(w32::UserMutex());
        w32::RegistrationsLocked().push_back(std::move(registration));
        return handle;
    } catch (const std::bad_alloc&) {
        w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    auto registration = w32::HandleTable::LookupAs<w32::DeviceNotification>(Handle);
    if (!registration) return FALSE;
    w32::HandleTable::Remove(Handle);
    w32::UserLock lock(w32::UserMutex());
    auto& registrations = w32::RegistrationsLocked();
    registrations.erase(std::remove(registrations.begin(), registrations.end(), registration),
                        registrations.end());
    return TRUE;
}
