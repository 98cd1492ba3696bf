#include "xp/XpIpAddress.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Bytes4 = std::array<uint8_t, 4>;
using Bytes16 = std::array<uint8_t, 16>;

// 16 bytes from eight 16-bit groups, high byte first.
Bytes16 FromGroups(std::array<uint16_t, 8> groups)
{
    Bytes16 bytes;
    for (int k = 0; k < 8; ++k) {
        bytes[2 * k] = static_cast<uint8_t>(groups[k] >> 8);
        bytes[2 * k + 1] = static_cast<uint8_t>(groups[k]);
    }
    return bytes;
}

TEST(XpParseIpv4, ReadsEachNumberAsAtoiDoesKeepingItsLowByte)
{
    struct Case {
        const char* text;
        Bytes4 expected;
    } cases[] = {
        {"10.0.0.255", {10, 0, 0, 255}},
        {"192.168.1.10", {192, 168, 1, 10}},
        {"255.255.255.0", {255, 255, 255, 0}},
        {"300.1.2.3", {44, 1, 2, 3}},
        {"", {0, 0, 0, 0}},
        {"10.1", {10, 1, 1, 1}},  // fewer dots repeat the last number
        {"7", {7, 7, 7, 7}},
        {" +1.-1.x.4", {1, 255, 0, 4}},  // white space, signs, no digits
        {"1.2.3.4.5", {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        Bytes4 out{};
        EXPECT_EQ(XpParseIpv4(out.data(), c.text), QXAPI_OK) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST(XpParseIpv4, RefusesANullTextWritingNothing)
{
    Bytes4 out = {9, 9, 9, 9};
    EXPECT_EQ(XpParseIpv4(out.data(), nullptr), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(out, (Bytes4{9, 9, 9, 9}));
}

TEST(XpParseIpv6, AcceptsTheStandardTextForms)
{
    struct Case {
        const wchar_t* text;
        std::array<uint16_t, 8> groups;
    } cases[] = {
        {L"1:2:3:4:5:6:7:8", {1, 2, 3, 4, 5, 6, 7, 8}},
        {L"fe80::1", {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
        {L"::1", {0, 0, 0, 0, 0, 0, 0, 1}},
        {L"1::", {1, 0, 0, 0, 0, 0, 0, 0}},
        {L"::", {0, 0, 0, 0, 0, 0, 0, 0}},
        {L"2001:db8::1", {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}},
        {L"fd12:3456:789a::1", {0xfd12, 0x3456, 0x789a, 0, 0, 0, 0, 1}},
        {L"::ffff:1.2.3.4", {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        {L"64:ff9b::1.2.3.4", {0x64, 0xff9b, 0, 0, 0, 0, 0x0102, 0x0304}},
        {L"1:2:3:4:5:6:1.2.3.4", {1, 2, 3, 4, 5, 6, 0x0102, 0x0304}},
        {L"1:2:3:4:5:6::7", {1, 2, 3, 4, 5, 6, 0, 7}},
        {L"FE80::ABCD", {0xfe80, 0, 0, 0, 0, 0, 0, 0xabcd}},
        {L"fe80::12345", {0xfe80, 0, 0, 0, 0, 0, 0, 0x2345}},                 // low 16 bits kept
        {L"fe80::fc:ff:fe00:1%4", {0xfe80, 0, 0, 0, 0xfc, 0xff, 0xfe00, 1}},  // a zone
        {L"::ffff:0x7f.010.0.1", {0, 0, 0, 0, 0, 0xffff, 0x7f08, 0x0001}},    // "%i" octets
        {L"::0.256.1.0x1ff", {0, 0, 0, 0, 0, 0, 0x0100, 0x01ff}},  // octets ORed in whole
    };
    for (const Case& c : cases) {
        Bytes16 out{};
        EXPECT_TRUE(XpParseIpv6(c.text, out.data())) << c.text;
        EXPECT_EQ(out, FromGroups(c.groups)) << c.text;
    }
}

TEST(XpParseIpv6, RefusesMalformedTextsLeavingTheOutputUntouched)
{
    const wchar_t* refused[] = {
        L"1:2:3:4:5:6:7",      // seven groups
        L"1::2::3",            // two "::"
        L"1:2:3:4:5:6:7:8:9",  // eight colons
        L"1:2:3:4:5:6:7::",    // eight colons, though "::" would stand for one group
        L"1.2.3.4",            // no colon
        L"::1.2.3",            // two dots
        L"fe80::g",            // not hexadecimal
        L"",
        L"1:",              // one colon
        L":1:2:3:4:5:6:7",  // an empty field outside a "::"
        L"1:2:3:4:5:6:7:",
        L"1:::2",
        L"1:2:3:4:5:6:7:1.2.3.4",  // seven colons with a tail
        L"1.2::3.4",               // dots outside the last field
        L"1.2::3.4.5",             // three dots, but one outside the last field
        L"::1.2.3.x",              // a tail octet that does not read
        L"::1.2.3.4.5",            // four dots
        nullptr,
    };
    for (const wchar_t* text : refused) {
        Bytes16 out;
        out.fill(0xAA);
        EXPECT_FALSE(XpParseIpv6(text, out.data())) << (text ? text : L"(null)");
        Bytes16 untouched;
        untouched.fill(0xAA);
        EXPECT_EQ(out, untouched);
    }
}

TEST(XpReadIpv4Text, ReadsFourNumbersAsPercentIDoes)
{
    struct Case {
        const wchar_t* text;
        bool reads;
        Bytes4 expected;
    } cases[] = {
        {L"192.0.2.2", true, {192, 0, 2, 2}},
        {L"255.255.255.0", true, {255, 255, 255, 0}},
        {L"0x0A.010.0.300", true, {10, 8, 0, 44}},  // hexadecimal, octal, low 8 bits
        {L"10.0.0.1/24", true, {10, 0, 0, 1}},      // reading stops after the fourth
        {L"fe80::1", false, {}},
        {L"2001:db8::1", false, {}},
        {L"10.0.0", false, {}},
        {L"64", false, {}},
        {L"", false, {}},
        {nullptr, false, {}},
    };
    for (const Case& c : cases) {
        Bytes4 out = {9, 9, 9, 9};
        EXPECT_EQ(XpReadIpv4Text(c.text, out.data()), c.reads) << (c.text ? c.text : L"(null)");
        EXPECT_EQ(out, c.reads ? c.expected : (Bytes4{9, 9, 9, 9}));
    }
    unsigned length = 0;
    EXPECT_TRUE(XpReadPrefixLength(L"64", &length));
    EXPECT_EQ(length, 64u);
    EXPECT_FALSE(XpReadPrefixLength(L"x", &length));
}

TEST(XpIpv6Classes, TestTheirPrefixes)
{
    auto first = [](uint8_t b0, uint8_t b1) {
        Bytes16 a{};
        a[0] = b0;
        a[1] = b1;
        return a;
    };
    EXPECT_TRUE(XpIsIpv6LinkLocal(first(0xfe, 0x80).data()));
    EXPECT_TRUE(XpIsIpv6LinkLocal(first(0xfe, 0xbf).data()));
    EXPECT_FALSE(XpIsIpv6LinkLocal(first(0xfe, 0xc0).data()));
    EXPECT_FALSE(XpIsIpv6LinkLocal(first(0xfe, 0x7f).data()));
    EXPECT_TRUE(XpIsIpv6UniqueLocal(first(0xfc, 0x00).data()));
    EXPECT_TRUE(XpIsIpv6UniqueLocal(first(0xfd, 0xff).data()));
    EXPECT_FALSE(XpIsIpv6UniqueLocal(first(0xfe, 0x00).data()));
    EXPECT_FALSE(XpIsIpv6UniqueLocal(first(0xfb, 0xff).data()));
    EXPECT_TRUE(XpIsIpv6Global(first(0x20, 0x01).data()));
    EXPECT_TRUE(XpIsIpv6Global(first(0x3f, 0xff).data()));
    EXPECT_FALSE(XpIsIpv6Global(first(0x40, 0x00).data()));
    EXPECT_FALSE(XpIsIpv6Global(first(0x1f, 0xff).data()));
}

TEST(XpCopyIp, CopiesExactlyTheAddressBytes)
{
    const Bytes16 src = FromGroups({1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t dst[18];
    std::memset(dst, 0xEE, sizeof dst);
    XpCopyIpv6(src.data(), dst);
    EXPECT_EQ(0, std::memcmp(dst, src.data(), 16));
    EXPECT_EQ(dst[16], 0xEE);
    std::memset(dst, 0xEE, sizeof dst);
    XpCopyIpv4(src.data(), dst);
    EXPECT_EQ(0, std::memcmp(dst, src.data(), 4));
    EXPECT_EQ(dst[4], 0xEE);
}

TEST(XpFindColonsAndDots, RecordPositionsAndCount)
{
    int colons[7];
    EXPECT_EQ(XpFindColons(L"fe80::1", colons), 2);
    EXPECT_EQ(colons[0], 4);
    EXPECT_EQ(colons[1], 5);
    EXPECT_EQ(XpFindColons(L"1:2:3:4:5:6:7:8", colons), 7);
    EXPECT_EQ(XpFindColons(L"1:2:3:4:5:6:7:8:", colons), 0);  // eight colons
    EXPECT_EQ(XpFindColons(L"", colons), 0);

    int dots[4];
    EXPECT_EQ(XpFindDots(L"1.2.3.4.5.6", dots), 5);  // all counted, four recorded
    EXPECT_EQ(dots[0], 1);
    EXPECT_EQ(dots[3], 7);
    EXPECT_EQ(XpFindDots(L"", dots), 0);
}

TEST(XpPrefixToMask, SetsTheLeadingBits)
{
    auto mask16 = [](unsigned length) {
        Bytes16 m;
        m.fill(0x55);
        EXPECT_TRUE(XpPrefixToMask(true, length, m.data()));
        return m;
    };
    auto ones = [](int n) {
        Bytes16 m{};
        for (int i = 0; i < n; ++i) m[i] = 0xFF;
        return m;
    };
    EXPECT_EQ(mask16(0), ones(0));
    EXPECT_EQ(mask16(128), ones(16));
    EXPECT_EQ(mask16(200), ones(16));
    EXPECT_EQ(mask16(48), ones(6));
    EXPECT_EQ(mask16(64), ones(8));
    Bytes16 m65 = ones(8);
    m65[8] = 0x80;
    EXPECT_EQ(mask16(65), m65);
    Bytes16 m10 = ones(1);
    m10[1] = 0xC0;
    EXPECT_EQ(mask16(10), m10);

    uint8_t v4[6];
    std::memset(v4, 0x55, sizeof v4);
    EXPECT_TRUE(XpPrefixToMask(false, 24, v4));
    EXPECT_EQ(v4[0], 0xFF);
    EXPECT_EQ(v4[2], 0xFF);
    EXPECT_EQ(v4[3], 0x00);
    EXPECT_EQ(v4[4], 0x55);  // four bytes only
    EXPECT_TRUE(XpPrefixToMask(false, 29, v4));
    EXPECT_EQ(v4[3], 0xF8);
}

}  // namespace
