#include "testing/SimulatedDevices.h"

#include <cstdio>
#include <vector>

std::string SimulatedInterfacePath(const XpDeviceClass& deviceClass, int number)
{
    const GUID& g = *deviceClass.classGuid;
    char path[128];
    std::snprintf(path, sizeof(path),
                  "\\\\?\\root#qxsim#%04d#{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  number, static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return path;
}

unsigned IdentityCode(const XpDeviceClass& deviceClass)
{
    return &deviceClass == &XpDeviceClassA ? QXAPI_IOCTL_IDENTITY_A : QXAPI_IOCTL_IDENTITY_B;
}

w32sim::DeviceHandler IdentityHandler(unsigned identityCode, uint64_t identity)
{
    return [identityCode, identity](const std::shared_ptr<w32sim::DeviceRequest>& request) {
        if (request->GetKind() != w32sim::DeviceRequest::Kind::kIoControl ||
            request->Code() != identityCode) {
            request->Complete(ERROR_INVALID_FUNCTION);
            return;
        }
        std::vector<unsigned char> reply(QXAPI_IDENTITY_REPLY_SIZE, 0xEE);
        for (int i = 0; i < 8; ++i)
            reply[QXAPI_IDENTITY_OFFSET + i] = static_cast<unsigned char>(identity >> (8 * i));
        request->Complete(ERROR_SUCCESS, reply.data(), static_cast<DWORD>(reply.size()));
    };
}

bool PlugIdentityDevice(const XpDeviceClass& deviceClass, const std::string& path,
                        uint64_t identity, std::optional<std::string> friendlyName)
{
    w32sim::DeviceSpec desc;
    desc.path = path;
    desc.interfaceClass = *deviceClass.classGuid;
    desc.friendlyName = std::move(friendlyName);
    desc.handler = IdentityHandler(IdentityCode(deviceClass), identity);
    return w32sim::PlugDevice(desc);
}
