// I/O controls, the device and serial port namespace, and the simulation of
// device arrivals and removals.
#include "DeviceFile.h"
#include "DeviceNotification.h"
#include "DeviceRegistry.h"
#include "FileNamespace.h"
#include "HandleTable.h"
#include "LastError.h"
#include "SerialPort.h"

#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace w32 {

HANDLE OpenByName(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    if (!path) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Devices and ports exist or not: nothing here is made by opening it.
    if (disposition != OPEN_EXISTING) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto device = DeviceRegistry::Find(path);
    try {
        if (device) return DeviceFile::Open(std::move(device), access, share, flags);
        return SerialPort::Open(path);
    } catch (const std::bad_alloc&) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

}  // namespace w32

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    auto object = w32::HandleTable::Lookup(hDevice);
    if (!object) return FALSE;
    auto file = std::dynamic_pointer_cast<w32::FileObject>(object);
    if (!file) return w32::Fail(w32::IsFile(*object) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
    if ((!lpInBuffer && nInBufferSize > 0) || (!lpOutBuffer && nOutBufferSize > 0))
        return w32::Fail(ERROR_INVALID_PARAMETER);
    try {
        return file->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                               nOutBufferSize, lpBytesReturned, lpOverlapped);
    } catch (const std::bad_alloc&) {
        return w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

namespace w32sim {

namespace {

// How long a plug or unplug waits for each window to take its notification.
constexpr DWORD kNotifyWaitMs = 10000;

void Announce(WPARAM event, const w32::SimulatedDevice& device)
{
    const auto& desc = device.Description();
    if (!desc.interfaceClass) return;
    const std::vector<BYTE> record = DeviceInterfaceRecord(*desc.interfaceClass, desc.path);
    w32::DeviceNotification::Broadcast(event, record.data(), record.size(), kNotifyWaitMs);
}

}  // namespace

bool PlugDevice(const DeviceSpec& desc)
{
    auto device = w32::DeviceRegistry::Plug(desc);
    if (!device) return false;
    Announce(DBT_DEVICEARRIVAL, *device);
    return true;
}

bool UnplugDevice(const std::string& path)
{
    auto device = w32::DeviceRegistry::Unplug(path);
    if (!device) return false;
    Announce(DBT_DEVICEREMOVECOMPLETE, *device);
    return true;
}

void SendDeviceChange(WPARAM event, const void* record, std::size_t size, DWORD timeoutMs)
{
    w32::DeviceNotification::Broadcast(event, record, size, timeoutMs);
}

std::vector<BYTE> DeviceInterfaceRecord(const GUID& interfaceClass, const std::string& path)
{
    constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // Each byte of the path becomes one wide character.
    std::vector<wchar_t> name;
    for (const char c : path) name.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    name.push_back(L'\0');
    const std::size_t size = std::max(kNameOffset + name.size() * sizeof(wchar_t),
                                      sizeof(DEV_BROADCAST_DEVICEINTERFACE_W));
    std::vector<BYTE> record(size);
    DEV_BROADCAST_DEVICEINTERFACE_W header{};
    header.dbcc_size = static_cast<DWORD>(size);
    header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    header.dbcc_classguid = interfaceClass;
    std::memcpy(record.data(), &header, kNameOffset);
    std::memcpy(record.data() + kNameOffset, name.data(), name.size() * sizeof(wchar_t));
    return record;
}

}  // namespace w32sim
