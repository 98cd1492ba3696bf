#ifndef QX_TESTING_SIMULATEDDEVICES_H
#define QX_TESTING_SIMULATEDDEVICES_H

// Devices of the two device-interface classes on the Win32 stand-in's
// simulated device registry, for tests that only the stand-in can run.
#include "xp/windows/XpDeviceClass.h"

#include <w32sim/devices.h>

#include <cstdint>
#include <optional>
#include <string>

// An interface path of deviceClass that no other number gives, in the
// platform's form: "\\?\root#qxsim#0007#{9051d683-...}".
std::string SimulatedInterfacePath(const XpDeviceClass& deviceClass, int number);

// The identity request code of deviceClass.
unsigned IdentityCode(const XpDeviceClass& deviceClass);

// A driver that answers the identity request with identity in bytes 32 to 39
// of a 40-byte reply (bytes 0 to 31 hold 0xEE, which nobody should read), and
// fails any other request with ERROR_INVALID_FUNCTION.
w32sim::DeviceHandler IdentityHandler(unsigned identityCode, uint64_t identity);

// Plugs an interface of deviceClass at path whose driver answers with
// identity; false when the path is plugged already.
bool PlugIdentityDevice(const XpDeviceClass& deviceClass, const std::string& path,
                        uint64_t identity, std::optional<std::string> friendlyName = std::nullopt);

#endif
