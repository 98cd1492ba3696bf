#include "xp/windows/XpGlobalEventsWindows.h"

#include "xp/XpText.h"
#include "xp/windows/XpDeviceClass.h"
#include "xp/windows/XpDriverWindows.h"

#include <windows.h>
#include <commctrl.h>
#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The events the window procedure posts to its window; lParam points to a
// block holding the device's identity, which the message owns.
constexpr UINT kArrivalMessage = WM_USER;
constexpr UINT kRemovalMessage = WM_USER + 1;

// The registration filter: DEV_BROADCAST_DEVICEINTERFACE_W with an empty
// name, the same size on every build.
constexpr DWORD kFilterSize = 32;
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == kFilterSize, "filter size");

constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
// A notification's path is converted into this many characters.
constexpr int kNotifiedPathSize = 1024;
constexpr std::size_t kPathSize = sizeof(XpDeviceEntry::path);

const XpDeviceClass* ClassOf(int kind)
{
    if (kind == QXAPI_DEVKIND_CLASS_A) return &XpDeviceClassA;
    if (kind == QXAPI_DEVKIND_CLASS_B) return &XpDeviceClassB;
    return nullptr;
}

unsigned IdentityCodeOf(int kind)
{
    return kind == QXAPI_DEVKIND_CLASS_A ? QXAPI_IOCTL_IDENTITY_A : QXAPI_IOCTL_IDENTITY_B;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Device paths name one device whatever the case of their ASCII letters.
bool SamePath(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        if (FoldCase(*a) != FoldCase(*b)) return false;
    }
    return *a == *b;
}

// The path a device-interface notification names, as narrow text. The name
// is read only within the record's own size, so a record whose name does not
// end there is cut at its end rather than read past it.
void NotifiedPath(const DEV_BROADCAST_DEVICEINTERFACE_W& record, char* path)
{
    wchar_t name[kNotifiedPathSize];
    const std::size_t room = std::min<std::size_t>(
        (record.dbcc_size - kNameOffset) / sizeof(wchar_t), kNotifiedPathSize - 1);
    std::size_t length = 0;
    while (length < room && record.dbcc_name[length] != L'\0') {
        name[length] = record.dbcc_name[length];
        ++length;
    }
    name[length] = L'\0';
    // A name the locale cannot represent leaves the path empty, which names
    // no device.
    XpWideToNarrow(path, name, kNotifiedPathSize);
}

}  // namespace

XpGlobalEventsWindows::XpGlobalEventsWindows(DWORD identityTimeoutMs)
    : notification_(nullptr), window_(nullptr), windowAlive_(false), quitPosted_(false),
      identityTimeoutMs_(identityTimeoutMs), stopping_(false)
{
}

XpGlobalEventsWindows::~XpGlobalEventsWindows()
{
    if (notification_) {
        UnregisterDeviceNotification(notification_);
        notification_ = nullptr;
    }
    // The window procedure still needs the handle while the window ends.
    const HWND window = window_.load();
    if (window && windowAlive_) DestroyWindow(window);
    window_.store(nullptr);
    TakeBackQuit();
}

QxStatus XpGlobalEventsWindows::Start()
{
    if (window_.load()) return QXAPI_E_EXISTS;
    // A start after a stop begins afresh: the earlier run's registration
    // goes, and so does its list, which no longer follows the devices.
    if (notification_) {
        UnregisterDeviceNotification(notification_);
        notification_ = nullptr;
    }
    devices_.clear();
    stopping_.store(false);

    const HWND window = CreateWindowExA(WS_EX_APPWINDOW, "Static", nullptr, 0, 0, 0, 0, 0, nullptr,
                                        nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!window) return QXAPI_E_NO_RESOURCES;
    windowAlive_ = true;
    quitPosted_ = false;
    // Without its procedure the window would see no device and never end
    // its loop: give it up.
    if (!SetWindowSubclass(window, WindowProc, 0, reinterpret_cast<DWORD_PTR>(this))) {
        DestroyWindow(window);
        windowAlive_ = false;
        return QXAPI_E_NO_RESOURCES;
    }
    window_.store(window);

    // Every class is reported; the window procedure keeps the two of ours.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = kFilterSize;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = *XpDeviceClassA.classGuid;
    notification_ = RegisterDeviceNotificationW(
        window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    if (!notification_) return QXAPI_E_NO_RESOURCES;

    Scan(QXAPI_DEVKIND_CLASS_A);
    Scan(QXAPI_DEVKIND_CLASS_B);
    return QXAPI_OK;
}

void XpGlobalEventsWindows::Scan(int kind)
{
    for (int index = 0; index < ClassOf(kind)->indexCount; ++index) {
        char path[kPathSize];
        uint64_t identity = 0;
        if (IdentifyByIndex(index, kind, &identity, path)) AddDevice(path, identity);
    }
}

QxStatus XpGlobalEventsWindows::Stop()
{
    // Gives up the identity request under way, and those still to come.
    stopping_.store(true);
    const HWND window = window_.load();
    if (window) PostMessageA(window, WM_CLOSE, 0, 0);
    return QXAPI_OK;
}

QxStatus XpGlobalEventsWindows::WaitEvent(int* type, XpGlobalEvent* event)
{
    if (!event || !type) return QXAPI_E_INVALID_ARG;
    *event = XpGlobalEvent{};
    const HWND window = window_.load();
    if (!window) return QXAPI_E_ABORTED;
    MSG message;
    BOOL got;
    while ((got = GetMessageA(&message, window, 0, 0)) > 0) {
        if (message.message == kArrivalMessage || message.message == kRemovalMessage) {
            event->deviceKind = static_cast<int32_t>(message.wParam);
            event->deviceIdentity = *reinterpret_cast<const uint64_t*>(message.lParam);
            *type = message.message == kArrivalMessage ? QXAPI_EVENT_ARRIVAL : QXAPI_EVENT_REMOVAL;
            DispatchMessageA(&message);  // frees the identity block
            return QXAPI_OK;
        }
        DispatchMessageA(&message);
    }
    // The window has ended, or the loop took a quit request (ours, or one for
    // the thread while the window still lived, which then ends it too).
    // A quit request of the thread's belongs to the thread's own loop: once
    // the window is gone and its own request taken back, it is made again.
    const bool threadQuit = got == 0 && windowAlive_;
    const int exitCode = threadQuit ? static_cast<int>(message.wParam) : 0;
    if (got == 0) quitPosted_ = false;
    if (windowAlive_) DestroyWindow(window);
    window_.store(nullptr);
    TakeBackQuit();
    if (threadQuit) PostQuitMessage(exitCode);
    return QXAPI_E_ABORTED;
}

void XpGlobalEventsWindows::TakeBackQuit()
{
    // The quit request that ended the loop is the thread's, not the
    // window's: left in the queue, it would end the next loop this thread
    // runs, a new start of this source's or the program's own.
    if (!quitPosted_) return;
    quitPosted_ = false;
    MSG message;
    PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

LRESULT CALLBACK XpGlobalEventsWindows::WindowProc(HWND window, UINT message, WPARAM wParam,
                                                   LPARAM lParam, UINT_PTR, DWORD_PTR object)
{
    auto* self = reinterpret_cast<XpGlobalEventsWindows*>(object);
    switch (message) {
    case WM_DEVICECHANGE:
        if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)
            self->OnDeviceChange(wParam, lParam);
        break;
    case kArrivalMessage:
    case kRemovalMessage: delete reinterpret_cast<uint64_t*>(lParam); return 0;
    case WM_DESTROY:
        // From here on no event is posted: it would go with the window.
        self->windowAlive_ = false;
        self->DropQueuedEvents();
        self->EndLoop();
        return 0;
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void XpGlobalEventsWindows::OnDeviceChange(WPARAM change, LPARAM lParam)
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < kNameOffset)
        return;
    const auto& record = *reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    int kind;
    if (IsEqualGUID(record.dbcc_classguid, *XpDeviceClassA.classGuid)) {
        kind = QXAPI_DEVKIND_CLASS_A;
    } else if (IsEqualGUID(record.dbcc_classguid, *XpDeviceClassB.classGuid)) {
        kind = QXAPI_DEVKIND_CLASS_B;
    } else {
        return;
    }
    char path[kNotifiedPathSize];
    NotifiedPath(record, path);
    uint64_t identity = 0;
    if (change == DBT_DEVICEARRIVAL) {
        if (!IdentifyByPath(path, kind, &identity)) return;
        // A path listed already keeps its entry; the arrival is still told.
        AddDevice(path, identity);
        PostEvent(kArrivalMessage, kind, identity);
    } else {
        if (RemoveDevice(path, &identity) != QXAPI_OK) return;
        PostEvent(kRemovalMessage, kind, identity);
    }
}

void XpGlobalEventsWindows::PostEvent(UINT message, int kind, uint64_t identity)
{
    auto* block = new uint64_t(identity);
    const HWND window = window_.load();
    // A full queue loses the event; its block must not be lost with it.
    if (!window || !windowAlive_ ||
        !PostMessageA(window, message, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(block)))
        delete block;
}

void XpGlobalEventsWindows::DropQueuedEvents()
{
    // Events still queued when the window ends never reach its procedure.
    // The thread's quit request fits every filter and comes once no event is
    // left: it is put back as it was, for the loop it belongs to.
    const HWND window = window_.load();
    MSG message;
    while (window && PeekMessageA(&message, window, kArrivalMessage, kRemovalMessage, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        delete reinterpret_cast<uint64_t*>(message.lParam);
    }
}

void XpGlobalEventsWindows::EndLoop()
{
    // A thread has one quit request: posting ours over the program's would
    // replace its exit code, and taking ours back would take the program's.
    MSG message;
    if (PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) return;
    PostQuitMessage(0);
    quitPosted_ = true;
}

QxStatus XpGlobalEventsWindows::AddDevice(const char* path, uint64_t identity)
{
    for (const XpDeviceEntry& entry : devices_) {
        if (SamePath(entry.path, path)) return QXAPI_E_EXISTS;
    }
    XpDeviceEntry entry{};
    std::strncpy(entry.path, path, kPathSize - 1);
    entry.identity = identity;
    devices_.push_back(entry);
    return QXAPI_OK;
}

QxStatus XpGlobalEventsWindows::RemoveDevice(const char* path, uint64_t* identity)
{
    auto it = std::find_if(devices_.begin(), devices_.end(), [path](const XpDeviceEntry& entry) {
        return SamePath(entry.path, path);
    });
    if (it == devices_.end()) return QXAPI_E_NOT_FOUND;
    *identity = it->identity;
    devices_.erase(it);
    return QXAPI_OK;
}

bool XpGlobalEventsWindows::ReadIdentity(XpDriverWindows& driver, int kind, uint64_t* identity)
{
    unsigned char reply[QXAPI_IDENTITY_REPLY_SIZE] = {};
    int length = sizeof(reply);
    const QxStatus status = driver.IoCtlWithin(IdentityCodeOf(kind), nullptr, 0, reply, &length,
                                               nullptr, &stopping_, identityTimeoutMs_);
    if (status != QXAPI_OK) return false;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | reply[QXAPI_IDENTITY_OFFSET + i];
    *identity = value;
    return true;
}

bool XpGlobalEventsWindows::IdentifyByIndex(int index, int kind, uint64_t* identity, char* pathOut)
{
    const XpDeviceClass* deviceClass = ClassOf(kind);
    if (!deviceClass) return false;
    XpDriverWindows driver(*deviceClass);
    // Overlapped, so that the identity request can be given up.
    if (driver.OpenByIndex(index, true, true, nullptr, nullptr) != QXAPI_OK) return false;
    const bool identified = ReadIdentity(driver, kind, identity);
    if (identified) driver.GetPath(pathOut);
    return identified;
}

bool XpGlobalEventsWindows::IdentifyByPath(const char* path, int kind, uint64_t* identity)
{
    const XpDeviceClass* deviceClass = ClassOf(kind);
    if (!deviceClass) return false;
    XpDriverWindows driver(*deviceClass);
    if (driver.OpenByPath(path, true) != QXAPI_OK) return false;
    return ReadIdentity(driver, kind, identity);
}
