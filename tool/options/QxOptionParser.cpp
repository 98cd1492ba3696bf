/*
 * Fills the program's option variables from argv by matching each argument against OptionTable and
 * converting the argument that follows it according to the option's kind; every other argument is
 * collected as positional text. ParseOptions first writes each record's kind and default into its
 * target, then walks argv once. For each option found it marks the target present, stores the
 * widened argument text and hands the record to the per-kind converters, which store the value
 * before checking its range and throw QxOptException on failure. PrintOptionHelp lists the same
 * table, and text crosses between narrow and wide through WidenArgument and NarrowOptionText.
 */
#include "tool/options/QxOptionParser.h"

#include <climits>
#include <cstdio>
#include <cwchar>
#include <locale>
#include <sstream>

namespace {

// Shared by every range and enumeration failure; %ls takes the option's name, and the format
// itself supplies the dash.
const wchar_t kInvalidArgument[] = L"Invalid argument for command line option: -%ls";

// Bool shares the int member, so a Bool default of true reads as 1; String targets only get their
// kind, and present and text are left as they are.
void InitialiseTarget(const QxOption& option) {
  QxOptionValue& target = *option.target;
  target.kind = option.kind;
  switch (option.kind) {
    case QxOptionKind::Int:
    case QxOptionKind::Bool: target.value.asInt = option.intDefault; break;
    case QxOptionKind::Double: target.value.asDouble = option.doubleDefault; break;
    case QxOptionKind::Int64: target.value.asInt64 = option.int64Default; break;
    default: break;
  }
}

// Linear scan in table order with an exact, case-sensitive comparison, so the first record with a
// given name wins.
QxOption* FindOption(const std::wstring& name) {
  for (int i = 0; i < OptionTableSize; ++i) {
    if (OptionTable[i].name == name) return &OptionTable[i];
  }
  return nullptr;
}

// Converts the argument just stored in the option's target text.
void ConvertArgument(QxOption& option) {
  QxOptionValue& target = *option.target;
  // Bool never arrives here because ParseOptions handles it without an argument, and String needs
  // nothing beyond the stored text.
  switch (option.kind) {
    case QxOptionKind::Double: SetDoubleOption(option); break;
    case QxOptionKind::Int64: SetInt64Option(option); break;
    case QxOptionKind::Int:
      // An enumerated Int is matched by name only; its intMin and intMax are never consulted.
      if (option.enumTable != nullptr) {
        LookupEnumArg(target, option.enumTable, option.name);
      } else {
        // The value is stored before the range check, so after a throw the target holds the
        // rejected number, e.g. 200 for "-n 200" with limits -10..100.
        target.value.asInt = ParseIntArg(target.text);
        if (target.value.asInt < option.intMin || target.value.asInt > option.intMax) {
          throw QxOptException(kInvalidArgument, option.name.c_str());
        }
      }
      break;
    default: break;
  }
}

bool IsOptionPrefix(char c) { return c == '-' || c == '/'; }

// Only called for code points from 0x80 up, so no one-byte form is needed: U+00E9 gives C3 A9 and
// U+20AC gives E2 82 AC, the last byte of every form being appended after the branch.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

// Written with fwrite as raw bytes, so bytes that came from the command line go out unchanged.
void PrintNarrow(const std::wstring& text) {
  std::string bytes = NarrowOptionText(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// Pads but never truncates: a name longer than the width runs straight into its help text.
std::wstring PadRight(std::wstring text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), L' ');
  return text;
}

}  // namespace

void ParseOptions(int argc, const char* const argv[], std::vector<std::wstring>& positional) {
  // Defaults are written before any argument is read, so an option that does not appear keeps its
  // default.
  for (int i = 0; i < OptionTableSize; ++i) InitialiseTarget(OptionTable[i]);

  bool recognising = true;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // An empty argument has '\0' as its first character and so becomes positional.
    if (!recognising || !IsOptionPrefix(argument[0])) {
      positional.push_back(WidenArgument(argument));
      continue;
    }
    // argument[1] exists because argument[0] is a prefix character; "-" or "/" alone reaches the
    // lookup with an empty name.
    if (argument[1] == '-') {  // "--", "--more" or "/-": the rest is positional
      recognising = false;
      continue;
    }
    std::wstring typedName = WidenArgument(argument + 1);
    QxOption* option = FindOption(typedName);
    if (option == nullptr) {
      throw QxOptException(L"Unknown command-line option (-%ls) encountered", typedName.c_str());
    }
    // Set before the argument is checked, so present stays true when a throw follows.
    option->target->present = true;
    if (option->kind == QxOptionKind::Bool) {
      option->target->value.asInt = 1;
      continue;
    }
    if (i + 1 >= argc) {
      throw QxOptException(L"Missing argument for command-line option: -%ls", typedName.c_str());
    }
    // The next element is taken whatever it looks like, so "-t -x" stores "-x" as text.
    option->target->text = WidenArgument(argv[++i]);
    ConvertArgument(*option);
  }
}

void PrintOptionHelp() {
  for (int i = 0; i < OptionTableSize; ++i) {
    const QxOption& option = OptionTable[i];
    std::wstring listing = L"   -" + PadRight(option.name, 10);
    std::size_t start = 0;
    for (;;) {
      // With no further newline, end is npos; substr clamps the count, so the rest of the help is
      // taken and the loop ends.
      std::size_t end = option.help.find(L'\n', start);
      listing += option.help.substr(start, end - start) + L"\n";
      if (end == std::wstring::npos) break;
      start = end + 1;
      // A help text ending in a newline produces one such nine-space line with nothing after it.
      listing += L"         ";
    }
    if (option.kind == QxOptionKind::Int && option.enumTable != nullptr) {
      for (const QxOptionEnumEntry* entry = option.enumTable; !entry->name.empty(); ++entry) {
        listing += L"           " + PadRight(entry->name, 9) + L" " + entry->description + L"\n";
      }
    }
    listing += L"\n";
    PrintNarrow(listing);
  }
}

std::wstring GetOptionText(const QxOptionValue& value) { return value.text; }

int32_t ParseIntArg(std::wstring text) {
  const wchar_t* digits = text.c_str();
  int base = 10;
  // Only a lower-case x with at least one character after it switches to base 16; "0x" and "0X1F"
  // are read in base 10 and give 0.
  if (text.size() > 2 && text[0] == L'0' && text[1] == L'x') {
    digits += 2;
    base = 16;
  }
  // wcstoll and a clamp give the 32-bit saturation wherever long is wider.
  long long value = std::wcstoll(digits, nullptr, base);
  // e.g. "0xffffffff" reads as 4294967295 and is returned as INT32_MAX.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double ParseDoubleArg(std::wstring text) {
  std::wistringstream stream(text);
  // The classic locale fixes '.' as the decimal point, so "1,5" reads as 1.
  stream.imbue(std::locale::classic());
  double value = 0.0;
  stream >> value;  // yields 0 without a number, +-max beyond the range
  return value;
}

void LookupEnumArg(QxOptionValue& target, const QxOptionEnumEntry* enumTable,
                   std::wstring optionName) {
  for (const QxOptionEnumEntry* entry = enumTable; !entry->name.empty(); ++entry) {
    if (entry->name == target.text) {
      target.kind = QxOptionKind::Int;
      target.value.asInt = entry->value;
      return;
    }
  }
  throw QxOptException(kInvalidArgument, optionName.c_str());
}

void SetDoubleOption(QxOption& option) {
  QxOptionValue& target = *option.target;
  target.value.asDouble = ParseDoubleArg(target.text);
  // As with Int, the value is stored before the check; "-r 2" leaves 2.0 in the target after the
  // throw.
  if (target.value.asDouble < option.doubleMin || target.value.asDouble > option.doubleMax) {
    throw QxOptException(kInvalidArgument, option.name.c_str());
  }
}

void SetInt64Option(QxOption& option) {
  QxOptionValue& target = *option.target;
  // Reads what "%lld" reads (white space, a sign, decimal digits), but with a
  // defined result beyond the 64-bit range: the nearest limit.
  const wchar_t* start = target.text.c_str();
  wchar_t* end = nullptr;
  long long value = std::wcstoll(start, &end, 10);
  // end equals start only when no digits were read; text after the digits is allowed, so "123abc"
  // gives 123.
  if (end == start) {
    throw QxOptException(L"Failed to parse 64-bit integer argument: %ls", target.text.c_str());
  }
  target.value.asInt64 = value;
  if (value < option.int64Min || value > option.int64Max) {
    throw QxOptException(kInvalidArgument, option.name.c_str());
  }
}

std::wstring WidenArgument(const char* argument) {
  std::wstring wide;
  for (const char* p = argument; *p != '\0'; ++p) {
    auto byte = static_cast<unsigned char>(*p);
    // e.g. byte 0xC3 becomes 0xFFC3, while bytes below 0x80 keep their value.
    wide += static_cast<wchar_t>(byte < 0x80 ? byte : 0xFF00 | byte);
  }
  return wide;
}

std::string NarrowOptionText(const std::wstring& text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (wchar_t wc : text) {
    // The mask keeps the value within the 21 bits that AppendUtf8's four-byte form encodes.
    auto c = static_cast<char32_t>(wc) & 0x1FFFFF;
    if (c < 0x80) {
      narrow += static_cast<char>(c);
    } else if (c >= 0xFF80 && c <= 0xFFFF) {
      narrow += static_cast<char>(c & 0xFF);
    } else {
      AppendUtf8(narrow, c);
    }
  }
  return narrow;
}
