#include "DeviceRegistry.h"

#include "AsciiCase.h"
#include "DeviceFile.h"

#include <algorithm>
#include <mutex>

namespace w32 {

namespace {

struct Registry {
    std::mutex mutex;
    DWORD nextInstance = 1;
    std::vector<std::shared_ptr<SimulatedDevice>> devices;  // in plug order
};

// Made on first use and never destroyed, as handles may close after main.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

std::vector<std::shared_ptr<SimulatedDevice>>::iterator FindLocked(Registry& registry,
                                                                   const char* path)
{
    return std::find_if(registry.devices.begin(), registry.devices.end(),
                        [path](const auto& device) {
                            return SameName(device->Description().path, path);
                        });
}

// Whether an open with access and share may stand beside one with
// otherAccess and otherShare: each must share what the other does.
bool Compatible(DWORD access, DWORD share, DWORD otherAccess, DWORD otherShare)
{
    const auto refuses = [](DWORD wanted, DWORD shared) {
        return ((wanted & GENERIC_READ) && !(shared & FILE_SHARE_READ)) ||
            ((wanted & GENERIC_WRITE) && !(shared & FILE_SHARE_WRITE));
    };
    return !refuses(access, otherShare) && !refuses(otherAccess, share);
}

}  // namespace

SimulatedDevice::SimulatedDevice(w32sim::DeviceSpec desc, DWORD instance)
    : description_(std::move(desc)), instance_(instance)
{
}

std::shared_ptr<SimulatedDevice> DeviceRegistry::Plug(const w32sim::DeviceSpec& desc)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    if (desc.path.empty() || FindLocked(registry, desc.path.c_str()) != registry.devices.end())
        return nullptr;
    auto device = std::make_shared<SimulatedDevice>(desc, registry.nextInstance++);
    registry.devices.push_back(device);
    return device;
}

std::shared_ptr<SimulatedDevice> DeviceRegistry::Unplug(const std::string& path)
{
    Registry& registry = TheRegistry();
    std::vector<std::shared_ptr<DeviceFile>> open;
    std::shared_ptr<SimulatedDevice> device;
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        auto it = FindLocked(registry, path.c_str());
        if (it == registry.devices.end()) return nullptr;
        device = *it;
        registry.devices.erase(it);
        device->unplugged_.store(true);
        for (const auto& handle : device->handles_) {
            if (auto file = handle.file.lock()) open.push_back(std::move(file));
        }
    }
    for (const auto& file : open) file->EndAll(ERROR_DEVICE_REMOVED);
    return device;
}

std::shared_ptr<SimulatedDevice> DeviceRegistry::Find(const char* path)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto it = FindLocked(registry, path);
    return it == registry.devices.end() ? nullptr : *it;
}

std::vector<InterfaceEntry> DeviceRegistry::Snapshot(const GUID& interfaceClass)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    std::vector<InterfaceEntry> entries;
    for (const auto& device : registry.devices) {
        const w32sim::DeviceSpec& desc = device->Description();
        if (!desc.interfaceClass || !IsEqualGUID(*desc.interfaceClass, interfaceClass)) continue;
        InterfaceEntry entry{interfaceClass, desc.path, device->Instance(), false, {}};
        if (desc.friendlyName) {
            entry.hasFriendlyName = true;
            entry.friendlyName.assign(desc.friendlyName->begin(), desc.friendlyName->end());
            if (desc.friendlyNameTerminated) entry.friendlyName.push_back(0);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

DWORD DeviceRegistry::AddHandle(SimulatedDevice& device, const std::shared_ptr<DeviceFile>& file,
                                DWORD access, DWORD share)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    if (device.Unplugged()) return ERROR_FILE_NOT_FOUND;
    for (const auto& handle : device.handles_) {
        if (!Compatible(access, share, handle.access, handle.share)) return ERROR_SHARING_VIOLATION;
    }
    device.handles_.push_back({file, file.get(), access, share});
    return ERROR_SUCCESS;
}

void DeviceRegistry::RemoveHandle(SimulatedDevice& device, const DeviceFile* file)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto& handles = device.handles_;
    handles.erase(std::remove_if(handles.begin(), handles.end(),
                                 [file](const auto& handle) { return handle.key == file; }),
                  handles.end());
}

}  // namespace w32
