#ifndef QX_W32_DEVICEREGISTRY_H
#define QX_W32_DEVICEREGISTRY_H

#include <w32sim/devices.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace w32 {

class DeviceFile;

// One plugged simulated device: what the test gave for it and the handles
// open on it (for the share modes and to end their requests at unplug).
class SimulatedDevice {
public:
    SimulatedDevice(w32sim::DeviceSpec desc, DWORD instance);

    const w32sim::DeviceSpec& Description() const { return description_; }
    // A number of its own, never given to another device of the process.
    DWORD Instance() const { return instance_; }
    bool Unplugged() const { return unplugged_.load(); }

private:
    friend class DeviceRegistry;

    struct OpenHandle {
        std::weak_ptr<DeviceFile> file;
        const DeviceFile* key;
        DWORD access;
        DWORD share;
    };

    const w32sim::DeviceSpec description_;
    const DWORD instance_;
    std::atomic<bool> unplugged_{false};
    std::vector<OpenHandle> handles_;  // guarded by the registry's lock
};

// One interface of a SetupAPI snapshot.
struct InterfaceEntry {
    GUID interfaceClass;
    std::string path;
    DWORD instance;
    bool hasFriendlyName;
    std::vector<BYTE> friendlyName;  // the stored bytes, terminator included when stored
};

// The machine's simulated devices, in the order in which they were plugged.
class DeviceRegistry {
public:
    // w32sim::PlugDevice and w32sim::UnplugDevice, less the notifications.
    static std::shared_ptr<SimulatedDevice> Plug(const w32sim::DeviceSpec& desc);
    static std::shared_ptr<SimulatedDevice> Unplug(const std::string& path);

    // The device plugged under path (ignoring the case of ASCII letters).
    static std::shared_ptr<SimulatedDevice> Find(const char* path);

    // The interfaces of interfaceClass present now, in plug order.
    static std::vector<InterfaceEntry> Snapshot(const GUID& interfaceClass);

    // Enters an open of device with access and share; ERROR_SUCCESS, or
    // ERROR_SHARING_VIOLATION when it and a handle open already exclude each
    // other, or ERROR_FILE_NOT_FOUND when the device has gone.
    static DWORD AddHandle(SimulatedDevice& device, const std::shared_ptr<DeviceFile>& file,
                           DWORD access, DWORD share);
    static void RemoveHandle(SimulatedDevice& device, const DeviceFile* file);
};

}  // namespace w32

#endif
