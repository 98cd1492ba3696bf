#ifndef QX_XP_WINDOWS_XPDEVICECLASS_H
#define QX_XP_WINDOWS_XPDEVICECLASS_H

#include <windows.h>
#include <winioctl.h>

#include <cstdint>

// A device-interface class of the supported hardware's drivers: its class
// GUID and how many device indices a scan of the class tries (0 up to the
// count less one). Constant data, never freed.
struct XpDeviceClass {
    const GUID* classGuid;
    int32_t indexCount;
};

extern const XpDeviceClass XpDeviceClassA;
extern const XpDeviceClass XpDeviceClassB;

// The identity request of each class: no input, and a 40-byte output whose
// bytes 32 to 39 hold the device's 64-bit identity, low half first.
constexpr unsigned QXAPI_IOCTL_IDENTITY_A =
    CTL_CODE(0xB02Cu, 0xC1Du, METHOD_OUT_DIRECT, FILE_READ_ACCESS);
constexpr unsigned QXAPI_IOCTL_IDENTITY_B =
    CTL_CODE(0xB1BCu, 0xDADu, METHOD_OUT_DIRECT, FILE_READ_ACCESS);
static_assert(QXAPI_IOCTL_IDENTITY_A == 0xB02C7076u, "identity request code of class A");
static_assert(QXAPI_IOCTL_IDENTITY_B == 0xB1BC76B6u, "identity request code of class B");

constexpr int QXAPI_IDENTITY_REPLY_SIZE = 40;
constexpr int QXAPI_IDENTITY_OFFSET = 32;

#endif
