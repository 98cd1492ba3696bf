#include "caps/DefaultPropertyTable.h"

#include "xp/XpStartupOrder.h"

// Built before main, records 0 to 5 in order, after the watcher registry and
// before the converter's globals (xp/XpStartupOrder.h); once all six stand,
// the compiler registers the array's destroyer with the exit list, which
// destroys them 5 down to 0. Should building a name throw, the records
// already built are destroyed in reverse order and nothing is registered.
const QxDefaultProperty DefaultPropertyTable[QXAPI_DEFAULT_PROPERTY_COUNT] QX_STARTUP_ORDER(
    QX_STARTUP_DEFAULT_PROPERTY_TABLE) = {
    // name, value, valueType, port
    {"PORT_COUNT",            1, 1, -1},
    {"REF_CLK_FREQ",   54000000, 6, -1}, // 54 MHz reference clock, in hertz
    {"CAP_IP",                1, 0,  0},
    {"CAP_INTTSRATE",         1, 0,  0},
    {"CAP_TS",                1, 0,  0},
    {"CAP_TRPMODE",           1, 0,  0},
};
