#ifndef QX_CAPS_CAPABILITYTABLE_H
#define QX_CAPS_CAPABILITYTABLE_H

#include <cstdint>

#include "caps/QxCaps.h"

// One device capability: something a device or one of its ports can do or be
// configured for (an interface standard, a direction, a video standard, a
// modulation standard, a clock selection, a feature). A capability's number
// is its bit in a QxCaps and its slot in CapabilityTable.
struct QxCapabilityEntry {
  const char* name;    // upper-case ASCII, unique in the table; null marks a
                       // slot whose bit has no capability
  uint8_t isValue;     // 0 or 1
  uint8_t isSubValue;  // 0 or 1: member of some capability's subCaps
  QxCaps subCaps;      // bits of the sub-capabilities; empty for most
};

constexpr int QXAPI_CAPABILITY_SLOTS = 144;

// The capabilities, read by capability bit 0 to 143. The bits 0 to 15, 90 and
// 122 have no capability: their slots hold a null name, no flags and no
// sub-capabilities, so that every other entry stays in the slot of its own
// bit. Constant data, complete before any code of the program runs; it owns
// nothing, so nothing is released at exit.
extern const QxCapabilityEntry CapabilityTable[QXAPI_CAPABILITY_SLOTS];

#endif
