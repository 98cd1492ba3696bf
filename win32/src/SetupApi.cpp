// Device installation functions over the simulated device registry.
#include "DeviceRegistry.h"
#include "HandleTable.h"
#include "KernelObject.h"
#include "LastError.h"

#include <setupapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The size members that the calls check: the records' sizes in a 32-bit
// process, the platform the library ships for.
constexpr DWORD kInterfaceDataSize = 28;
constexpr DWORD kDevInfoDataSize = 28;
constexpr DWORD kDetailDataSize = 5;
constexpr DWORD kDetailPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

// A device information set: the interfaces present when it was made.
class DeviceInfoSet : public w32::KernelObject {
public:
    explicit DeviceInfoSet(std::vector<w32::InterfaceEntry> entries) : entries_(std::move(entries))
    {
    }

    // The entry that a record's Reserved member names (index + 1), or null.
    const w32::InterfaceEntry* Entry(ULONG_PTR reserved) const
    {
        return reserved >= 1 && reserved <= entries_.size() ? &entries_[reserved - 1] : nullptr;
    }
    std::size_t Size() const { return entries_.size(); }

private:
    const std::vector<w32::InterfaceEntry> entries_;
};

std::shared_ptr<DeviceInfoSet> SetOf(HDEVINFO handle)
{
    return w32::HandleTable::LookupAs<DeviceInfoSet>(handle);
}

}  // namespace

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND, DWORD Flags)
{
    if (!(Flags & DIGCF_DEVICEINTERFACE) || (Flags & DIGCF_ALLCLASSES) || !ClassGuid) {
        w32::Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (Enumerator) {
        w32::Fail(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    try {
        return w32::HandleTable::Insert(
            std::make_shared<DeviceInfoSet>(w32::DeviceRegistry::Snapshot(*ClassGuid)));
    } catch (const std::bad_alloc&) {
        w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    auto set = SetOf(DeviceInfoSet);
    if (!set) return FALSE;
    if (!DeviceInterfaceData || !InterfaceClassGuid) return w32::Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInterfaceData->cbSize != kInterfaceDataSize)
        return w32::Fail(ERROR_INVALID_USER_BUFFER);
    // The set holds one class; another has no interface in it.
    const w32::InterfaceEntry* entry = set->Entry(ULONG_PTR{MemberIndex} + 1);
    if (!entry || !IsEqualGUID(entry->interfaceClass, *InterfaceClassGuid))
        return w32::Fail(ERROR_NO_MORE_ITEMS);
    DeviceInterfaceData->InterfaceClassGuid = entry->interfaceClass;
    DeviceInterfaceData->Flags = SPINT_ACTIVE;
    DeviceInterfaceData->Reserved = ULONG_PTR{MemberIndex} + 1;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData)
{
    auto set = SetOf(DeviceInfoSet);
    if (!set) return FALSE;
    const w32::InterfaceEntry* entry =
        DeviceInterfaceData ? set->Entry(DeviceInterfaceData->Reserved) : nullptr;
    if (!entry) return w32::Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInterfaceDetailData ? DeviceInterfaceDetailData->cbSize != kDetailDataSize
                                  : DeviceInterfaceDetailDataSize != 0)
        return w32::Fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInfoData && DeviceInfoData->cbSize != kDevInfoDataSize)
        return w32::Fail(ERROR_INVALID_USER_BUFFER);
    const DWORD needed = kDetailPathOffset + static_cast<DWORD>(entry->path.size()) + 1;
    if (RequiredSize) *RequiredSize = needed;
    if (!DeviceInterfaceDetailData || DeviceInterfaceDetailDataSize < needed)
        return w32::Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(DeviceInterfaceDetailData->DevicePath, entry->path.c_str(), entry->path.size() + 1);
    if (DeviceInfoData) {
        DeviceInfoData->ClassGuid = entry->interfaceClass;
        DeviceInfoData->DevInst = entry->instance;
        DeviceInfoData->Reserved = DeviceInterfaceData->Reserved;
    }
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet,
                                              PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    auto set = SetOf(DeviceInfoSet);
    if (!set) return FALSE;
    if (!DeviceInfoData || DeviceInfoData->cbSize != kDevInfoDataSize)
        return w32::Fail(ERROR_INVALID_USER_BUFFER);
    const w32::InterfaceEntry* entry = set->Entry(DeviceInfoData->Reserved);
    if (!entry || (!PropertyBuffer && PropertyBufferSize > 0))
        return w32::Fail(ERROR_INVALID_PARAMETER);
    if (Property != SPDRP_FRIENDLYNAME || !entry->hasFriendlyName)
        return w32::Fail(ERROR_INVALID_DATA);
    const auto size = static_cast<DWORD>(entry->friendlyName.size());
    if (RequiredSize) *RequiredSize = size;
    if (PropertyRegDataType) *PropertyRegDataType = REG_SZ;
    if (PropertyBufferSize < size) return w32::Fail(ERROR_INSUFFICIENT_BUFFER);
    if (size > 0) std::memcpy(PropertyBuffer, entry->friendlyName.data(), size);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    if (!SetOf(DeviceInfoSet)) return FALSE;
    w32::HandleTable::Remove(DeviceInfoSet);
    return TRUE;
}
