#ifndef QX_CAPS_IOCONFIGTABLE_H
#define QX_CAPS_IOCONFIGTABLE_H

#include <cstdint>

#include "caps/QxCaps.h"

// One IO-configuration item: a name under which the configuration of a
// device's inputs and outputs is expressed. Items form a tree of three
// levels: groups ("IODIR"), the values a group offers ("OUTPUT"), and the
// sub-values a value offers ("DBLBUF"). The six on/off items ("BW" and the
// like) are values whose children are "TRUE" and "FALSE".
struct QxIoConfigEntry {
  const char* name;    // upper-case ASCII, unique in the table; never null
  int32_t capability;  // bit of the capability of the same name in
                       // CapabilityTable, or -1 for the groups, "TRUE", "FALSE"
  uint8_t isBoolean;   // 0 or 1: an on/off item, or "TRUE" / "FALSE"
  uint8_t isGroup;     // 0 or 1: a first-level group; carries no other flag
  uint8_t isValue;     // 0 or 1: offered by a group, or an on/off item
  uint8_t isSubValue;  // 0 or 1: offered by a value
  QxCaps children;     // item numbers (indices in this table) that may be
                       // chosen under this item; empty when none
};

constexpr int QXAPI_IOCONFIG_ITEM_COUNT = 72;

// The items, read by item number 0 to 71. Constant data, complete before any
// code of the program runs; it owns nothing, so nothing is released at exit.
extern const QxIoConfigEntry IoConfigTable[QXAPI_IOCONFIG_ITEM_COUNT];

#endif
