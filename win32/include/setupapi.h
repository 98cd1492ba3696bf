#ifndef QX_W32_SETUPAPI_H
#define QX_W32_SETUPAPI_H

// Device installation functions, as far as finding the present interfaces of
// a device-interface class and reading a device's friendly name. Here they
// read the simulated device registry (w32sim::PlugDevice).
#include <windows.h>

typedef PVOID HDEVINFO;

#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

#define SPINT_ACTIVE 0x00000001u

#define SPDRP_FRIENDLYNAME 0x0000000Cu

#define REG_SZ 1u

// The records' size members must hold the records' sizes in a 32-bit
// process, the platform the library ships for: 28, 28 and 5. The stand-in
// checks those values, whatever sizeof gives here; a wrong one fails with
// ERROR_INVALID_USER_BUFFER.
typedef struct _SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

#ifdef __cplusplus
extern "C" {
#endif

// A snapshot of the interfaces of class *ClassGuid present now, in the order
// in which they were plugged. Flags must hold DIGCF_DEVICEINTERFACE; only a
// class of its own is listed (no DIGCF_ALLCLASSES, no Enumerator, hwndParent
// ignored). INVALID_HANDLE_VALUE on failure. The set is released with
// SetupDiDestroyDeviceInfoList.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent,
                                     DWORD Flags);

// The MemberIndex-th interface of the set; ERROR_NO_MORE_ITEMS past the last.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);

// The path of an interface that the set enumerated. Without a record (NULL
// and size 0) and with one too small, fails with ERROR_INSUFFICIENT_BUFFER and
// gives the size needed in *RequiredSize; DeviceInfoData, when given,
// receives the interface's device.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData);

// A device's property; only SPDRP_FRIENDLYNAME is kept (REG_SZ). A device
// without one fails with ERROR_INVALID_DATA, a buffer too small with
// ERROR_INSUFFICIENT_BUFFER and the size needed in *RequiredSize.
BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet,
                                              PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize);

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

#ifdef __cplusplus
}
#endif

#endif
