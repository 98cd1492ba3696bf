#ifndef QX_TOOL_OPTIONS_QXOPTIONPARSER_H
#define QX_TOOL_OPTIONS_QXOPTIONPARSER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tool/options/QxOptException.h"
#include "tool/options/QxOption.h"
#include "tool/options/QxOptionValue.h"

// The program's one option table, defined by the program itself: the order of
// its records is the order in which names are matched and listed.
extern QxOption OptionTable[];
extern const int OptionTableSize;

// Fills the target of every record of OptionTable from argv[1..argc-1] and
// appends the arguments that are not options to positional (which is not
// cleared first). An argument starting with "-" or "/" is an option; one whose
// second character is "-" is dropped and switches option recognition off for
// the rest of the line. Throws QxOptException on the first error, keeping what
// was filled in before it.
void ParseOptions(int argc, const char* const argv[], std::vector<std::wstring>& positional);

// Lists OptionTable on standard output, in the columns
// "   -name      help" (names padded to ten), further help lines indented by
// nine, enumeration entries by eleven, and an empty line after each option.
// The listing is built as wide text but written as narrow text (through
// NarrowOptionText): the program writes narrow lines to standard output as
// well, and a C library may drop wide output on a stream that has already
// taken narrow output (glibc prints nothing of it).
void PrintOptionHelp();

std::wstring GetOptionText(const QxOptionValue& value);

// wcstol-style reading of a 32-bit integer, in base 16 after a leading "0x"
// (lower-case x, at least one character behind it), else in base 10; stops at
// the first non-digit and saturates at the 32-bit limits.
int32_t ParseIntArg(std::wstring text);

// The leading decimal number of the text, read in the classic locale; 0 when
// the text does not begin with one, the largest finite double (with its sign)
// when it is beyond the range of a double.
double ParseDoubleArg(std::wstring text);

// Selects the entry of enumTable whose name equals target.text exactly.
void LookupEnumArg(QxOptionValue& target, const QxOptionEnumEntry* enumTable,
                   std::wstring optionName);

// Convert the text already stored in option.target and check the limits.
// A 64-bit value beyond the signed 64-bit range saturates at its limit.
void SetDoubleOption(QxOption& option);
void SetInt64Option(QxOption& option);

// Command-line bytes become one wide character each: 0x01-0x7F keep their
// value, 0x80-0xFF become 0xFF80-0xFFFF (the byte read as signed). No code
// page is applied, so the original bytes can always be recovered.
std::wstring WidenArgument(const char* argument);

// The inverse of WidenArgument for text that is to be written out or handed to
// the file system: 0xFF80-0xFFFF give their original byte back, other
// characters from 0x80 up (such as those of a program's own wide literals) are
// written in UTF-8.
std::string NarrowOptionText(const std::wstring& text);

#endif
