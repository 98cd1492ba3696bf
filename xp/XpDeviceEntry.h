#ifndef QX_XP_XPDEVICEENTRY_H
#define QX_XP_XPDEVICEENTRY_H

#include <cstdint>

// One known device: its device-interface path and its identity. Two paths
// name the same device when they are equal ignoring the case of ASCII
// letters.
struct XpDeviceEntry {
    char path[256];
    uint64_t identity;
};

#endif
