#include "xp/XpText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

TEST(XpSprintf, RefusesNullPointersAndNegativeSizesWritingNothing)
{
    char buf[8] = "keep";
    EXPECT_EQ(XpSprintf(nullptr, 8, "x"), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(XpSprintf(buf, 8, nullptr), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(XpSprintf(buf, -1, "x"), QXAPI_E_INVALID_ARG);
    EXPECT_STREQ(buf, "keep");
}

TEST(XpSprintf, TextMustFitWithItsTerminator)
{
    char buf[8];
    EXPECT_EQ(XpSprintf(buf, 8, "%s-%d", "abc", 123), QXAPI_OK);  // 7 characters
    EXPECT_STREQ(buf, "abc-123");
    EXPECT_EQ(XpSprintf(buf, 8, "%s-%d", "abc", 1234), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "");
    buf[0] = 'k';
    EXPECT_EQ(XpSprintf(buf, 0, ""), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_EQ(buf[0], 'k');  // size 0: nothing written
}

TEST(XpSwprintf, BehavesAsTheNarrowFormWithWideCharacters)
{
    wchar_t buf[8] = L"keep";
    EXPECT_EQ(XpSwprintf(nullptr, 8, L"x"), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(XpSwprintf(buf, 8, nullptr), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(XpSwprintf(buf, -1, L"x"), QXAPI_E_INVALID_ARG);
    EXPECT_STREQ(buf, L"keep");
    EXPECT_EQ(XpSwprintf(buf, 0, L""), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, L"keep");
    EXPECT_EQ(XpSwprintf(buf, 8, L"%ls-%d", L"abc", 123), QXAPI_OK);
    EXPECT_STREQ(buf, L"abc-123");
    EXPECT_EQ(XpSwprintf(buf, 8, L"%ls-%d", L"abc", 1234), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, L"");
}

TEST(XpWideToNarrow, ConvertsWhatFitsAndTheLocaleCanRepresent)
{
    char buf[4] = "xyz";
    EXPECT_EQ(XpWideToNarrow(buf, L"", 4), QXAPI_OK);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(XpWideToNarrow(buf, L"abc", 4), QXAPI_OK);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(XpWideToNarrow(buf, L"abcd", 4), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "");
    // The program never sets a locale, so this is the "C" locale, which has
    // no multibyte form for a CJK character.
    strcpy(buf, "xyz");
    EXPECT_EQ(XpWideToNarrow(buf, L"a\x4E2D", 4), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(XpWideToNarrow(nullptr, L"a", 4), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(XpWideToNarrow(buf, nullptr, 4), QXAPI_E_INVALID_ARG);
}

TEST(XpNarrowToWide, ConvertsWhatFits)
{
    wchar_t buf[4] = L"xyz";
    EXPECT_EQ(XpNarrowToWide(buf, "", 4), QXAPI_OK);
    EXPECT_STREQ(buf, L"");
    EXPECT_EQ(XpNarrowToWide(buf, "abc", 4), QXAPI_OK);
    EXPECT_STREQ(buf, L"abc");
    EXPECT_EQ(XpNarrowToWide(buf, "abcd", 4), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, L"");
    EXPECT_EQ(XpNarrowToWide(nullptr, "a", 4), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(XpNarrowToWide(buf, nullptr, 4), QXAPI_E_INVALID_ARG);
}

TEST(XpNarrowToWide, UsesTheCurrentLocalesMultibyteForm)
{
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale here";
    wchar_t wide[4];
    char narrow[8];
    const QxStatus toWide = XpNarrowToWide(wide, "\xC3\xA9t\xC3\xA9", 4);  // "été"
    const std::wstring converted = wide;
    const QxStatus toNarrow = XpWideToNarrow(narrow, L"\x4E2D", 8);
    const QxStatus broken = XpNarrowToWide(wide, "\xC3", 4);  // a cut-off sequence
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(toWide, QXAPI_OK);
    EXPECT_EQ(converted, L"\xE9t\xE9");
    EXPECT_STREQ(wide, L"");  // the failed conversion left it empty
    EXPECT_EQ(toNarrow, QXAPI_OK);
    EXPECT_STREQ(narrow, "\xE4\xB8\xAD");
    EXPECT_EQ(broken, QXAPI_E_BUF_TOO_SMALL);
}

}  // namespace
