#ifndef QX_XP_XPGLOBALEVENT_H
#define QX_XP_XPGLOBALEVENT_H

#include <cstdint>

// Event types, returned beside an XpGlobalEvent; the same values are the bits
// of event masks (bit 0 arrival, bit 1 removal).
constexpr int QXAPI_EVENT_ARRIVAL = 1;
constexpr int QXAPI_EVENT_REMOVAL = 2;

// Device kinds. Value 2 is not a device kind.
constexpr int32_t QXAPI_DEVKIND_CLASS_A = 0;  // an interface of XpDeviceClassA
constexpr int32_t QXAPI_DEVKIND_CLASS_B = 1;  // an interface of XpDeviceClassB
constexpr int32_t QXAPI_DEVKIND_SERVICE = 3;  // a device the device service reports

// One device event.
struct XpGlobalEvent {
    int32_t deviceKind;
    // Kinds 0 and 1: what the device answered to its identity request; kind
    // 3: the value of the device service's event. Copied whole, never read.
    uint64_t deviceIdentity;
    // Set by no producer: zero.
    int32_t reserved1;
    int32_t reserved2;
    // The subscriber's context, stored by the watcher in its copy.
    void* context;
};
static_assert(sizeof(XpGlobalEvent) == 32, "a 32-byte record on 32-bit and 64-bit builds");

#endif
