#include "tool/options/QxOption.h"

#include <utility>

QxOption::QxOption(QxOptionKind kind, std::wstring name, QxOptionValue* target, std::wstring help)
    : kind(kind), name(std::move(name)), help(std::move(help)), target(target) {}

QxOption::QxOption(std::wstring name, QxOptionValue* target, bool defaultValue, std::wstring help)
    : QxOption(QxOptionKind::Bool, std::move(name), target, std::move(help)) {
  intDefault = defaultValue ? 1 : 0;
}

QxOption::QxOption(std::wstring name, QxOptionValue* target, std::wstring help)
    : QxOption(QxOptionKind::String, std::move(name), target, std::move(help)) {}

QxOption QxOption::IntOption(std::wstring name, QxOptionValue* target, int32_t defaultValue,
                             int32_t min, int32_t max, std::wstring help,
                             const QxOptionEnumEntry* enumTable) {
  QxOption option(QxOptionKind::Int, std::move(name), target, std::move(help));
  option.intDefault = defaultValue;
  option.intMin = min;
  option.intMax = max;
  option.enumTable = enumTable;
  return option;
}

QxOption QxOption::DoubleOption(std::wstring name, QxOptionValue* target, double defaultValue,
                                double min, double max, std::wstring help) {
  QxOption option(QxOptionKind::Double, std::move(name), target, std::move(help));
  option.doubleDefault = defaultValue;
  option.doubleMin = min;
  option.doubleMax = max;
  return option;
}

QxOption QxOption::Int64Option(std::wstring name, QxOptionValue* target, int64_t defaultValue,
                               int64_t min, int64_t max, std::wstring help) {
  QxOption option(QxOptionKind::Int64, std::move(name), target, std::move(help));
  option.int64Default = defaultValue;
  option.int64Min = min;
  option.int64Max = max;
  return option;
}
