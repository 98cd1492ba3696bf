#include "xp/XpIpAddress.h"

#include <cstring>

namespace {

template <class Char>
bool IsSpace(Char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of c as a digit of base, or -1.
template <class Char>
int DigitValue(Char c, unsigned base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = static_cast<int>(c - '0');
    else if (c >= 'a' && c <= 'f')
        value = static_cast<int>(c - 'a') + 10;
    else if (c >= 'A' && c <= 'F')
        value = static_cast<int>(c - 'A') + 10;
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// Reads one number at text the way the C library's formatted input and atoi
// do: white space, a sign, then digits of base; base 0 is "%i" (a "0x"
// prefix reads hexadecimal, a leading "0" octal, else decimal) and base 16
// takes an optional "0x" as "%X" does. The value wraps modulo 2^32 where the
// C library's behaviour on overflow is undefined; every caller keeps 16 bits
// or fewer. False when no digit is there.
template <class Char>
bool ReadNumber(const Char* text, unsigned base, uint32_t* value, const Char** end = nullptr)
{
    const Char* p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0;
    if ((base == 0 || base == 16) && hexPrefix) {
        base = 16;
        p += 2;
    } else if (base == 0) {
        base = *p == '0' ? 8 : 10;
    }
    if (DigitValue(*p, base) < 0) return false;
    uint32_t result = 0;
    for (int digit; (digit = DigitValue(*p, base)) >= 0; ++p)
        result = result * base + static_cast<uint32_t>(digit);
    *value = negative ? 0u - result : result;
    if (end) *end = p;
    return true;
}

// Reads the number at text as atoi does (no digits read as 0).
uint8_t AtoiLowByte(const char* text)
{
    uint32_t value = 0;
    return ReadNumber(text, 10, &value) ? static_cast<uint8_t>(value) : 0;
}

// Groups collected from an IPv6 text on one side of its "::".
struct Groups {
    uint16_t value[8];
    int count = 0;

    bool Add(uint32_t group)
    {
        if (count == 8) return false;
        value[count++] = static_cast<uint16_t>(group);
        return true;
    }
};

// The dotted IPv4 tail of an IPv6 text: four "%i" octets, at the start and
// after each of the three dots, as two groups, each the first octet of its
// pair shifted left by 8 bits and ORed with the second, kept to 16 bits.
// Octets have no range test: an octet above 255 is ORed in whole.
bool ReadTail(const wchar_t* text, int tailBegin, const int dots[4], Groups* groups)
{
    uint32_t octet[4];
    const int at[4] = {tailBegin, dots[0] + 1, dots[1] + 1, dots[2] + 1};
    for (int i = 0; i < 4; ++i)
        if (!ReadNumber(text + at[i], 0, &octet[i])) return false;
    return groups->Add((octet[0] << 8) | octet[1]) && groups->Add((octet[2] << 8) | octet[3]);
}

}  // namespace

QxStatus XpParseIpv4(uint8_t out[4], const char* text)
{
    if (!text) return QXAPI_E_INVALID_ARG;
    const char* position = text;
    for (int i = 0; i < 4; ++i) {
        out[i] = AtoiLowByte(position);
        if (const char* dot = std::strchr(position, '.')) position = dot + 1;
    }
    return QXAPI_OK;
}

bool XpParseIpv6(const wchar_t* text, uint8_t out[16])
{
    int colons[7];
    int dots[4];
    const int colonCount = XpFindColons(text, colons);
    const int dotCount = XpFindDots(text, dots);
    if (colonCount < 2 || colonCount > 7) return false;
    const bool hasTail = dotCount != 0;
    if (hasTail && (dotCount != 3 || colonCount > 6)) return false;

    // Field i runs from just after colon i - 1 to colon i (the last to the end).
    const int length = static_cast<int>(std::wcslen(text));
    auto fieldBegin = [&](int i) { return i == 0 ? 0 : colons[i - 1] + 1; };
    auto fieldEnd = [&](int i) { return i == colonCount ? length : colons[i]; };
    // The field inside the one "::", or -1 without one.
    int gap = -1;
    for (int i = 0; i + 1 < colonCount; ++i) {
        if (colons[i + 1] != colons[i] + 1) continue;
        if (gap >= 0) return false;
        gap = i + 1;
    }
    // A dot outside the last field is no IPv4 tail.
    if (hasTail && dots[0] < fieldBegin(colonCount)) return false;

    Groups before, after;
    for (int i = 0; i <= colonCount; ++i) {
        if (fieldBegin(i) == fieldEnd(i)) {
            // Empty only as part of the "::": inside it, or at an end it touches.
            const bool inGap =
                i == gap || (i == 0 && gap == 1) || (i == colonCount && gap == colonCount - 1);
            if (!inGap) return false;
            continue;
        }
        Groups& groups = gap >= 0 && i > gap ? after : before;
        if (hasTail && i == colonCount) {
            if (!ReadTail(text, fieldBegin(i), dots, &groups)) return false;
            continue;
        }
        uint32_t group = 0;
        if (!ReadNumber(text + fieldBegin(i), 16, &group) || !groups.Add(group)) return false;
    }

    const int total = before.count + after.count;
    if (gap < 0 ? total != 8 : total > 8) return false;
    uint16_t groups[8] = {};
    std::memcpy(groups, before.value, sizeof(uint16_t) * before.count);
    std::memcpy(groups + 8 - after.count, after.value, sizeof(uint16_t) * after.count);
    for (int k = 0; k < 8; ++k) {
        out[2 * k] = static_cast<uint8_t>(groups[k] >> 8);
        out[2 * k + 1] = static_cast<uint8_t>(groups[k]);
    }
    return true;
}

bool XpReadIpv4Text(const wchar_t* text, uint8_t out[4])
{
    if (!text) return false;
    uint8_t bytes[4];
    const wchar_t* at = text;
    for (int i = 0; i < 4; ++i) {
        uint32_t value = 0;
        if (i > 0 && *at++ != L'.') return false;
        if (!ReadNumber(at, 0, &value, &at)) return false;
        bytes[i] = static_cast<uint8_t>(value);
    }
    std::memcpy(out, bytes, 4);
    return true;
}

bool XpReadPrefixLength(const wchar_t* text, unsigned* prefixLength)
{
    uint32_t value = 0;
    if (!text || !ReadNumber(text, 0, &value)) return false;
    *prefixLength = value;
    return true;
}

void XpCopyIpv6(const uint8_t* src, uint8_t* dst) { std::memcpy(dst, src, 16); }

void XpCopyIpv4(const uint8_t* src, uint8_t* dst) { std::memcpy(dst, src, 4); }

bool XpIsIpv6LinkLocal(const uint8_t addr[16])
{
    return addr[0] == 0xFE && (addr[1] & 0xC0) == 0x80;
}

bool XpIsIpv6UniqueLocal(const uint8_t addr[16]) { return (addr[0] & 0xFE) == 0xFC; }

bool XpIsIpv6Global(const uint8_t addr[16]) { return (addr[0] & 0xE0) == 0x20; }

bool XpIpv6MatchesKind(int addressKind, const uint8_t addr[16])
{
    switch (addressKind) {
    case QXAPI_IPKIND_IPV6_LINKLOCAL: return XpIsIpv6LinkLocal(addr);
    case QXAPI_IPKIND_IPV6_UNIQUELOCAL: return XpIsIpv6UniqueLocal(addr);
    case QXAPI_IPKIND_IPV6_GLOBAL: return XpIsIpv6Global(addr);
    default: return false;
    }
}

int XpFindColons(const wchar_t* text, int positions[7])
{
    int count = 0;
    for (int i = 0; text && text[i]; ++i) {
        if (text[i] != ':') continue;
        if (count == 7) return 0;
        positions[count++] = i;
    }
    return count;
}

int XpFindDots(const wchar_t* text, int positions[4])
{
    int count = 0;
    for (int i = 0; text && text[i]; ++i) {
        if (text[i] != '.') continue;
        if (count < 4) positions[count] = i;
        ++count;
    }
    return count;
}

bool XpPrefixToMask(bool ipv6, unsigned prefixLength, uint8_t* mask)
{
    // The leading n bits of a 64-bit half, for n from 0 to 64.
    auto leading = [](unsigned n) { return n == 0 ? 0 : ~uint64_t{0} << (64 - n); };
    const unsigned length = prefixLength > 128 ? 128 : prefixLength;
    const uint64_t high = leading(length >= 64 ? 64 : length);
    const uint64_t low = leading(length > 64 ? length - 64 : 0);
    const int bytes = ipv6 ? 16 : 4;
    for (int i = 0; i < bytes; ++i) {
        const uint64_t half = i < 8 ? high : low;
        mask[i] = static_cast<uint8_t>(half >> (56 - 8 * (i % 8)));
    }
    return true;
}
