#ifndef QX_TOOL_OPTIONS_QXOPTIONVALUE_H
#define QX_TOOL_OPTIONS_QXOPTIONVALUE_H

#include <cstdint>
#include <string>

#include "tool/options/QxOption.h"

// The variable that receives one option's result. ParseOptions sets kind and
// the default, and never clears present or text, so a value variable shows
// whatever the command line gave it.
struct QxOptionValue {
  union Value {
    int64_t asInt64;  // Int64
    int32_t asInt;    // Int and Bool
    double asDouble;  // Double
  };

  bool present = false;  // the option appeared on the command line
  QxOptionKind kind = QxOptionKind::None;
  Value value{};     // a String option leaves it untouched
  std::wstring text;  // argument of the last occurrence; empty if none
};

#endif
