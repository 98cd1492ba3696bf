/*
 * Checks ParseOptions, the argument converters, the round trip between narrow and wide text,
 * QxOptException and PrintOptionHelp against a table of seven options defined here, covering each
 * kind plus an enumeration and a Bool that defaults to on. The option values are globals shared by
 * every test, so the fixture resets them before each test, and tests that loop over cases call
 * SetUp again themselves. Parse puts a program name first because ParseOptions skips argv[0].
 * ParseError turns the expected exception into its message and records a failure when none is
 * thrown.
 */
#include "tool/options/QxOptionParser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

// A table with every kind of option, standing in for a program's own.
QxOptionValue ValSwitch, ValText, ValCount, ValMode, ValRatio, ValSize, ValLongName;

// Ends with an empty name, the sentinel at which LookupEnumArg and PrintOptionHelp stop.
const QxOptionEnumEntry kModes[] = {
    {L"fast", 1, L"Fast mode"},
    {L"best", 9, L"Best mode"},
    {L"", 0, L""},
};

// Records are matched and listed in this order, and the help test expects exactly this sequence.
QxOption OptionTable[] = {
    QxOption(L"s", &ValSwitch, false, L"Some switch"),
    QxOption(L"t", &ValText, L"Some text\nsecond line"),
    QxOption::IntOption(L"n", &ValCount, 5, -10, 100, L"A count"),
    QxOption::IntOption(L"mode", &ValMode, 1, 0, 0, L"Mode\n", kModes),
    QxOption::DoubleOption(L"r", &ValRatio, 0.5, 0.0, 1.0, L"A ratio"),
    QxOption::Int64Option(L"size", &ValSize, 7, -5, INT64_MAX, L"A size"),
    QxOption(L"verylongname", &ValLongName, true, L"On by default"),
};
// Derived from the array, so the count always matches its records.
const int OptionTableSize = static_cast<int>(std::size(OptionTable));

namespace {

class OptionParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each value goes back to present false, empty text and no kind, since ParseOptions only
    // rewrites kind and default.
    for (QxOptionValue* value :
         {&ValSwitch, &ValText, &ValCount, &ValMode, &ValRatio, &ValSize, &ValLongName}) {
      *value = QxOptionValue{};
    }
  }

  // Parses the arguments after a program name; positional keeps what it had.
  void Parse(const std::vector<std::string>& args) {
    // argv[0] is a program name that ParseOptions skips; the pointers stay valid while args lives,
    // which covers the call.
    std::vector<const char*> argv{"prog"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    ParseOptions(static_cast<int>(argv.size()), argv.data(), positional);
  }

  // The message of the exception that parsing these arguments throws.
  std::wstring ParseError(const std::vector<std::string>& args) {
    try {
      Parse(args);
    } catch (const QxOptException& e) {
      return e.Message();
    }
    // Reached only when Parse returned normally.
    ADD_FAILURE() << "no exception";
    return L"";
  }

  std::vector<std::wstring> positional;
};

TEST_F(OptionParserTest, WithoutArgumentsSetsKindsAndDefaultsOnly) {
  positional = {L"kept"};
  Parse({});
  EXPECT_EQ(positional, std::vector<std::wstring>{L"kept"});
  EXPECT_EQ(ValSwitch.kind, QxOptionKind::Bool);
  EXPECT_EQ(ValSwitch.value.asInt, 0);
  // The Bool default of true is stored as 1 in the int member.
  EXPECT_EQ(ValLongName.value.asInt, 1);
  EXPECT_EQ(ValText.kind, QxOptionKind::String);
  EXPECT_EQ(ValCount.kind, QxOptionKind::Int);
  EXPECT_EQ(ValCount.value.asInt, 5);
  EXPECT_EQ(ValRatio.kind, QxOptionKind::Double);
  EXPECT_EQ(ValRatio.value.asDouble, 0.5);
  EXPECT_EQ(ValSize.kind, QxOptionKind::Int64);
  EXPECT_EQ(ValSize.value.asInt64, 7);
  for (const QxOption& option : OptionTable) {
    EXPECT_FALSE(option.target->present);
    EXPECT_TRUE(option.target->text.empty());
  }
}

TEST_F(OptionParserTest, ArgumentsThatAreNotOptionsArePositionalInOrder) {
  // The empty argument is positional, and "-x" is consumed as the argument of /t instead of being
  // looked up as an option.
  Parse({"a", "-s", "b", "", "/t", "-x", "c"});
  EXPECT_EQ(positional, (std::vector<std::wstring>{L"a", L"b", L"", L"c"}));
  EXPECT_TRUE(ValSwitch.present);
  EXPECT_EQ(ValSwitch.value.asInt, 1);
  EXPECT_EQ(ValText.text, L"-x");  // an option's argument is never an option
}

TEST_F(OptionParserTest, SecondDashEndsOptionRecognitionForGood) {
  for (const char* end : {"--", "--more", "/-", "/-s"}) {
    SCOPED_TRACE(end);
    // The loop runs inside one test, so each iteration resets the globals and positional itself.
    SetUp();
    positional.clear();
    // After the terminator even a second "--" is positional.
    Parse({"-s", end, "-n", "/t", "--", "x"});
    EXPECT_EQ(positional, (std::vector<std::wstring>{L"-n", L"/t", L"--", L"x"}));
    EXPECT_TRUE(ValSwitch.present);
    EXPECT_FALSE(ValCount.present);
  }
}

TEST_F(OptionParserTest, LastOccurrenceWins) {
  Parse({"-t", "one", "/t", "two", "-s", "-s", "-n", "3", "-n", "0x1F", "-mode", "fast",
         "-mode", "best", "-r", "0.25", "-size", "-5", "-size", "123abc"});
  EXPECT_EQ(ValText.text, L"two");
  EXPECT_EQ(ValSwitch.value.asInt, 1);
  // The lower-case 0x prefix reads 0x1F as 31, while text keeps the form as typed.
  EXPECT_EQ(ValCount.value.asInt, 31);
  EXPECT_EQ(ValCount.text, L"0x1F");
  EXPECT_EQ(ValMode.value.asInt, 9);
  EXPECT_EQ(ValMode.kind, QxOptionKind::Int);
  EXPECT_EQ(ValRatio.value.asDouble, 0.25);
  // wcstoll stops at the first non-digit, so "123abc" stores 123 without an error; the "-5" before
  // it was consumed as an argument.
  EXPECT_EQ(ValSize.value.asInt64, 123);
  EXPECT_TRUE(positional.empty());
}

TEST_F(OptionParserTest, LimitsThemselvesAreAccepted) {
  // The Int64 text is beyond the signed 64-bit range, saturates to INT64_MAX, and passes because
  // the upper limit is INT64_MAX itself.
  Parse({"-n", "-10", "-r", "1", "-size", "99999999999999999999"});
  EXPECT_EQ(ValCount.value.asInt, -10);
  EXPECT_EQ(ValRatio.value.asDouble, 1.0);
  EXPECT_EQ(ValSize.value.asInt64, INT64_MAX);  // saturated, then within the limit
  // No SetUp between the two parses; each value is checked on its own, and the other values stay
  // until overwritten.
  Parse({"-n", "100", "-r", "0"});
  EXPECT_EQ(ValCount.value.asInt, 100);
  EXPECT_EQ(ValRatio.value.asDouble, 0.0);
}

TEST_F(OptionParserTest, ErrorsThrowTheirMessages) {
  struct Case {
    std::vector<std::string> args;
    const wchar_t* message;
  };
  // A lone "/" or "-" gives an empty name shown with the dash the format adds; "-st" is not split
  // into -s and -t; names are case-sensitive and must match in full; an enumeration accepts only
  // its names, not numbers; and an empty Int64 argument has no digits.
  const Case cases[] = {
      {{"-"}, L"Unknown command-line option (-) encountered"},
      {{"/"}, L"Unknown command-line option (-) encountered"},
      {{"/zz"}, L"Unknown command-line option (-zz) encountered"},
      {{"-st"}, L"Unknown command-line option (-st) encountered"},
      {{"-S"}, L"Unknown command-line option (-S) encountered"},
      {{"-verylongnam"}, L"Unknown command-line option (-verylongnam) encountered"},
      {{"-t"}, L"Missing argument for command-line option: -t"},
      {{"-s", "/n"}, L"Missing argument for command-line option: -n"},
      {{"-n", "101"}, L"Invalid argument for command line option: -n"},
      {{"-n", "-11"}, L"Invalid argument for command line option: -n"},
      {{"-mode", "FAST"}, L"Invalid argument for command line option: -mode"},
      {{"-mode", "7"}, L"Invalid argument for command line option: -mode"},
      {{"-r", "1.5"}, L"Invalid argument for command line option: -r"},
      {{"-r", "-1e-9"}, L"Invalid argument for command line option: -r"},
      {{"-size", "-6"}, L"Invalid argument for command line option: -size"},
      {{"-size", "abc"}, L"Failed to parse 64-bit integer argument: abc"},
      {{"-size", ""}, L"Failed to parse 64-bit integer argument: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SetUp();
    EXPECT_EQ(ParseError(c.args), c.message);
  }
}

TEST_F(OptionParserTest, WorkBeforeAnErrorIsKept) {
  // Parsing stops at "-n 200", so "b" is never collected, while everything before the error stays.
  EXPECT_EQ(ParseError({"a", "-s", "-t", "x", "-n", "200", "b"}),
            L"Invalid argument for command line option: -n");
  EXPECT_EQ(positional, std::vector<std::wstring>{L"a"});
  EXPECT_TRUE(ValSwitch.present);
  EXPECT_EQ(ValText.text, L"x");
  EXPECT_TRUE(ValCount.present);
  EXPECT_EQ(ValCount.text, L"200");
  EXPECT_EQ(ValCount.value.asInt, 200);  // stored before the range check

  SetUp();
  EXPECT_EQ(ParseError({"-r", "2"}), L"Invalid argument for command line option: -r");
  // The double is stored before its range check, just like the Int value above.
  EXPECT_EQ(ValRatio.value.asDouble, 2.0);
}

TEST(ParseIntArg, ReadsLikeWcstolAndSaturatesAt32Bits) {
  struct Case {
    const wchar_t* text;
    int32_t value;
  };
  // "0x" with nothing after it and "0X" fall back to base 10 and read 0; 0xffffffff is beyond
  // INT32_MAX and is clamped.
  const Case cases[] = {
      {L"0x1F", 31},          {L"0X1F", 0},       {L"0x", 0},
      {L"12ab", 12},          {L" -7", -7},       {L"+8", 8},
      {L"", 0},               {L"abc", 0},        {L"2147483647", INT32_MAX},
      {L"2147483648", INT32_MAX}, {L"-2147483648", INT32_MIN}, {L"-99999999999", INT32_MIN},
      {L"0xffffffff", INT32_MAX}, {L"0x10g", 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseIntArg(c.text), c.value) << "text: " << NarrowOptionText(c.text);
  }
}

TEST(ParseDoubleArg, TakesTheLeadingNumberInTheClassicLocale) {
  // Reading stops at the x after 2.5e1, giving 25.
  EXPECT_EQ(ParseDoubleArg(L"2.5e1x"), 25.0);
  EXPECT_EQ(ParseDoubleArg(L"  -0.25"), -0.25);
  // In the classic locale the comma ends the number.
  EXPECT_EQ(ParseDoubleArg(L"1,5"), 1.0);
  EXPECT_EQ(ParseDoubleArg(L"abc"), 0.0);
  EXPECT_EQ(ParseDoubleArg(L""), 0.0);
}

TEST_F(OptionParserTest, BytesAreWidenedOneByOneAndComeBackUnchanged) {
  // Two UTF-8 bytes plus two lone high bytes; none is decoded, and each becomes 0xFF00 plus the
  // byte.
  const std::string bytes = "n\xc3\xa9\x80\xff";
  Parse({bytes, "-t", bytes});
  const std::wstring wide{L'n', wchar_t(0xFFC3), wchar_t(0xFFA9), wchar_t(0xFF80), wchar_t(0xFFFF)};
  EXPECT_EQ(positional, std::vector<std::wstring>{wide});
  EXPECT_EQ(GetOptionText(ValText), wide);
  EXPECT_EQ(NarrowOptionText(wide), bytes);
  // Characters outside 0xFF80-0xFFFF go out as UTF-8.
  EXPECT_EQ(NarrowOptionText(L"caf\u00e9 \u20ac"), "caf\xc3\xa9 \xe2\x82\xac");
}

TEST(QxOptException, LongMessagesAreCutToTheBuffer) {
  std::wstring name(5000, L'x');
  // A 5000-character name is more than the exception's fixed message buffer holds.
  QxOptException error(L"Unknown command-line option (-%ls) encountered", name.c_str());
  std::wstring message = error.Message();
  // Exactly kMessageSize - 1 characters survive, beginning with the formatted text.
  EXPECT_EQ(message.size(), QxOptException::kMessageSize - 1);
  EXPECT_EQ(message.substr(0, 31), L"Unknown command-line option (-x");
  // A copy carries the same cut message.
  QxOptException copy = error;
  EXPECT_EQ(copy.Message(), message);
}

TEST(PrintOptionHelp, ListsEveryOptionInItsColumns) {
  ::testing::internal::CaptureStdout();
  PrintOptionHelp();
  // The help "Mode\n" ends in a newline, so a continuation line of nine spaces follows it;
  // verylongname is longer than the ten-column pad and meets its help text directly.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "   -s         Some switch\n"
            "\n"
            "   -t         Some text\n"
            "         second line\n"
            "\n"
            "   -n         A count\n"
            "\n"
            "   -mode      Mode\n"
            "         \n"
            "           fast      Fast mode\n"
            "           best      Best mode\n"
            "\n"
            "   -r         A ratio\n"
            "\n"
            "   -size      A size\n"
            "\n"
            "   -verylongnameOn by default\n"
            "\n");
}

}  // namespace
