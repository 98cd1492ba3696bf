#ifndef QX_CAPS_DEFAULTPROPERTYTABLE_H
#define QX_CAPS_DEFAULTPROPERTYTABLE_H

#include <cstdint>
#include <string>

// One default device property: a named value, the kind of the value, and the
// port it belongs to.
struct QxDefaultProperty {
  std::string name;
  int64_t value;
  int32_t valueType;  // 0: capability present (value 1); 1: a count;
                      // 6: a frequency in hertz
  int32_t port;       // -1: the device as a whole; else the port's index
};

constexpr int QXAPI_DEFAULT_PROPERTY_COUNT = 6;

// The default properties of a device with one port, a 54 MHz reference clock
// and the capabilities "IP", "INTTSRATE", "TS" and "TRPMODE" on that port,
// read by index. Built before main, records 0 to 5 in order; destroyed at
// exit, records 5 to 0. Never changed in between.
extern const QxDefaultProperty DefaultPropertyTable[QXAPI_DEFAULT_PROPERTY_COUNT];

#endif
