#ifndef QX_W32SIM_DEVICES_H
#define QX_W32SIM_DEVICES_H

// Simulated devices, serial ports and device-change notifications, for tests.
// Library code never includes this header; on the real platform the drivers
// and the system's device manager play these parts.
#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace w32sim {

// One request that a simulated device receives: an I/O control, a read or a
// write made through a handle opened on it. The device ends it with Complete,
// at once inside its handler or later from any thread, or never: then the
// request stays pending until the caller cancels it (CancelIo, unless the
// device takes cancellations itself) or closes its handle, which complete it
// with ERROR_OPERATION_ABORTED.
class DeviceRequest {
public:
    enum class Kind { kIoControl, kRead, kWrite };

    virtual ~DeviceRequest() = default;

    virtual Kind GetKind() const = 0;
    // The I/O control code; 0 for a read or a write.
    virtual DWORD Code() const = 0;
    // The I/O control's input, or the bytes of a write (copied at the call).
    virtual const std::vector<BYTE>& Input() const = 0;
    // The room in the caller's buffer: the I/O control's output or the read.
    virtual DWORD OutputCapacity() const = 0;

    // Ends the request with error (ERROR_SUCCESS, any platform code or a
    // driver's own status with bit 29 set). For an I/O control or a read the
    // size bytes of output go to the caller's buffer, at most its capacity,
    // and their number is what the caller learns; for a write size is the
    // number of bytes taken and output is not read. False, and nothing
    // written, when the request has ended already (completed, cancelled, its
    // handle closed or its device unplugged).
    virtual bool Complete(DWORD error, const void* output = nullptr, DWORD size = 0) = 0;
    // Whether the request still waits for Complete.
    virtual bool Pending() const = 0;
};

// Called on the calling thread inside DeviceIoControl, ReadFile or WriteFile.
using DeviceHandler = std::function<void(const std::shared_ptr<DeviceRequest>& request)>;

struct DeviceSpec {
    // The name CreateFileA opens it by: a device-interface path such as
    // "\\?\root#qx#0001#{...}", or a fixed device name such as "\\.\Name".
    // Names are compared ignoring the case of ASCII letters.
    std::string path;
    // Set: the device is an interface of this class, listed by
    // SetupDiGetClassDevsA and announced to registered windows as it comes
    // and goes. Unset: it is reached by its name only.
    std::optional<GUID> interfaceClass;
    // Its SPDRP_FRIENDLYNAME, stored with a terminating null unless
    // friendlyNameTerminated is false; none when unset.
    std::optional<std::string> friendlyName;
    bool friendlyNameTerminated = true;
    // Serves its requests; without one every request fails with
    // ERROR_INVALID_FUNCTION.
    DeviceHandler handler;
    // Set: called on the cancelling thread for each of its requests that
    // CancelIo finds pending, in place of ending them there; the device ends
    // each when it chooses, as a driver that finishes its work on a cancelled
    // request first, or never. Closing the handle and unplugging still end
    // them at once.
    DeviceHandler cancelHandler;
};

// Plugs a device: it can be opened and, with an interface class, appears in
// new SetupAPI snapshots after the devices plugged before it, and every window
// registered for it is sent WM_DEVICECHANGE with DBT_DEVICEARRIVAL. False
// when a device of that name is plugged already.
bool PlugDevice(const DeviceSpec& desc);

// Unplugs it: it can no longer be opened and leaves new snapshots; requests
// pending on its open handles end with ERROR_DEVICE_REMOVED, as do later
// requests through them; registered windows are sent DBT_DEVICEREMOVECOMPLETE.
// False when no device of that name is plugged.
bool UnplugDevice(const std::string& path);

// Sends WM_DEVICECHANGE with event and a copy of the record (which begins with
// a DEV_BROADCAST_HDR) as the system does: a device-interface record to the
// windows registered for its class, any other record to every window. A
// window of another thread handles it inside that thread's GetMessageA or
// PeekMessageA; the call waits for that, up to timeoutMs for each window,
// and then goes on, leaving the message to be handled later. A window of the
// calling thread has it queued the same way, without a wait.
void SendDeviceChange(WPARAM event, const void* record, std::size_t size, DWORD timeoutMs = 10000);

// The device-interface record of a notification for path, of class
// interfaceClass.
std::vector<BYTE> DeviceInterfaceRecord(const GUID& interfaceClass, const std::string& path);

// CreateFileA opens name (and "\\.\" + name) as the serial port on the tty
// at ttyPath, e.g. one end of a pseudo-terminal. Mapping a name again moves
// it; an empty ttyPath removes it.
void MapSerialPort(const std::string& name, const std::string& ttyPath);

// The settings of the serial port mapped as name, as GetCommState gives them
// through its open handle, and the event mask set on that handle; false when
// the port is not open. Tests see through it what a program holding the
// port's one handle has set.
bool SerialPortSettings(const std::string& name, DCB* dcb, DWORD* mask);

}  // namespace w32sim

#endif
