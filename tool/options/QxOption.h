#ifndef QX_TOOL_OPTIONS_QXOPTION_H
#define QX_TOOL_OPTIONS_QXOPTION_H

#include <cstdint>
#include <string>

struct QxOptionValue;

// What an option takes on the command line and how its value variable holds
// the result. The numbers are part of the records' layout and never change.
enum class QxOptionKind : int32_t {
  Int = 0,     // one argument: a 32-bit integer or a name of the enumeration table
  Double = 1,  // one argument: a double
  Bool = 2,    // a switch without argument; the value is 0 or 1
  String = 3,  // one argument, kept as text only
  Int64 = 4,   // one argument: a 64-bit integer
  None = 5,    // a value variable that no parse has touched yet
};

// One name an Int option accepts instead of a number. A table of these ends
// with an entry whose name is empty.
struct QxOptionEnumEntry {
  std::wstring name;
  int32_t value;
  std::wstring description;
};

// One option of a program's option table: its name (without the dash), the
// kind of argument, default and limits, help text, and the value variable that
// receives the result. The record does not own its target.
class QxOption {
 public:
  // A switch.
  QxOption(std::wstring name, QxOptionValue* target, bool defaultValue, std::wstring help);
  // An option that takes one argument and keeps it as text.
  QxOption(std::wstring name, QxOptionValue* target, std::wstring help);

  // Numeric options. Limits are inclusive. With an enumeration table an Int
  // option takes only the table's names, and the limits do not apply.
  static QxOption IntOption(std::wstring name, QxOptionValue* target, int32_t defaultValue,
                            int32_t min, int32_t max, std::wstring help,
                            const QxOptionEnumEntry* enumTable = nullptr);
  static QxOption DoubleOption(std::wstring name, QxOptionValue* target, double defaultValue,
                               double min, double max, std::wstring help);
  static QxOption Int64Option(std::wstring name, QxOptionValue* target, int64_t defaultValue,
                              int64_t min, int64_t max, std::wstring help);

  QxOptionKind kind;

  // Per-kind settings; only those of the record's kind are meaningful. A Bool
  // keeps its default (0 or 1) in intDefault.
  int32_t intDefault = 0;
  int32_t intMin = 0;
  int32_t intMax = 0;
  const QxOptionEnumEntry* enumTable = nullptr;
  double doubleDefault = 0.0;
  double doubleMin = 0.0;
  double doubleMax = 0.0;
  int64_t int64Default = 0;
  int64_t int64Min = 0;
  int64_t int64Max = 0;

  std::wstring name;
  std::wstring help;  // each line feed starts a new line of the help listing
  QxOptionValue* target;

 private:
  QxOption(QxOptionKind kind, std::wstring name, QxOptionValue* target, std::wstring help);
};

#endif
