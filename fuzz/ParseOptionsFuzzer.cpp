// ParseOptions on arbitrary argument vectors: the payload split at its zero
// bytes. The parser may only ever throw QxOptException; when it returns,
// every value lies within its option's limits, and the positional arguments
// are arguments of the line, in order, whose bytes come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "tool/options/QxOptionParser.h"

// One option of every kind, as a program's table would have them.
QxOptionValue ValSwitch, ValText, ValCount, ValMode, ValRatio, ValSize;

const QxOptionEnumEntry kModes[] = {
    {L"fast", 1, L"Fast mode"},
    {L"best", 9, L"Best mode"},
    {L"", 0, L""},
};

QxOption OptionTable[] = {
    QxOption(L"s", &ValSwitch, false, L"A switch"),
    QxOption(L"t", &ValText, L"Some text"),
    QxOption::IntOption(L"n", &ValCount, 5, -10, 100, L"A count"),
    QxOption::IntOption(L"mode", &ValMode, 1, 0, 0, L"A mode", kModes),
    QxOption::DoubleOption(L"r", &ValRatio, 0.5, 0.0, 1.0, L"A ratio"),
    QxOption::Int64Option(L"size", &ValSize, 7, -5, INT64_MAX, L"A size"),
};
const int OptionTableSize = static_cast<int>(std::size(OptionTable));

namespace {

bool InMode(int32_t value) {
  for (const QxOptionEnumEntry* entry = kModes; !entry->name.empty(); ++entry)
    if (entry->value == value) return true;
  return false;
}

void CheckValues() {
  for (const QxOption& option : OptionTable) QX_FUZZ_CHECK(option.target->kind == option.kind);
  QX_FUZZ_CHECK(ValSwitch.value.asInt == (ValSwitch.present ? 1 : 0));
  QX_FUZZ_CHECK(ValCount.value.asInt >= -10 && ValCount.value.asInt <= 100);
  QX_FUZZ_CHECK(InMode(ValMode.value.asInt));
  QX_FUZZ_CHECK(ValRatio.value.asDouble >= 0.0 && ValRatio.value.asDouble <= 1.0);
  QX_FUZZ_CHECK(ValSize.value.asInt64 >= -5);
}

// Each positional argument is a later argument of the line than the one
// before, and narrows back to its own bytes.
void CheckPositional(const std::vector<std::string>& arguments,
                     const std::vector<std::wstring>& positional) {
  std::size_t next = 1;
  for (const std::wstring& wide : positional) {
    const std::string bytes = NarrowOptionText(wide);
    while (next < arguments.size() && arguments[next] != bytes) ++next;
    QX_FUZZ_CHECK(next < arguments.size());
    ++next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qxfuzz::KeepErrorOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"fuzz"};
  std::string argument;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(argument);
      argument.clear();
    } else {
      argument += char(data[i]);
    }
  }
  if (size > 0) arguments.push_back(argument);
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());

  for (const QxOption& option : OptionTable) *option.target = QxOptionValue{};
  std::vector<std::wstring> positional;
  try {
    ParseOptions(int(argv.size()), argv.data(), positional);
  } catch (const QxOptException& error) {
    const wchar_t* message = error.Message();
    QX_FUZZ_CHECK(message[0] != L'\0');
    QX_FUZZ_CHECK(std::wcslen(message) < QxOptException::kMessageSize);
    return 0;
  }
  CheckValues();
  CheckPositional(arguments, positional);
  return 0;
}
