#ifndef QX_XP_XPIPADDRESS_H
#define QX_XP_XPIPADDRESS_H

#include "xp/QxStatus.h"

#include <cstdint>
#include <cwchar>

// IP addresses cross the network interface as raw bytes in network order:
// 4 for IPv4, 16 for IPv6 (the first 16-bit group in bytes 0 and 1, high
// byte first). These helpers turn the shapes the system's sources give
// (dotted texts of the IP helper functions, WMI's IPv4 and IPv6 texts and
// prefix lengths) into those bytes and classify them. They keep no state.

// Which of an adapter's addresses IXpNetwork::GetIpConfig is asked for.
// Every kind other than QXAPI_IPKIND_IPV4 selects IPv6; an unknown kind
// matches no address.
constexpr int QXAPI_IPKIND_IPV4 = 0;
constexpr int QXAPI_IPKIND_IPV6_LINKLOCAL = 1;    // fe80::/10
constexpr int QXAPI_IPKIND_IPV6_UNIQUELOCAL = 2;  // fc00::/7
constexpr int QXAPI_IPKIND_IPV6_GLOBAL = 3;       // 2000::/3

// Whether the IPv6 address addr is of addressKind (1 link-local, 2 unique
// local, 3 global); any other kind matches nothing.
bool XpIpv6MatchesKind(int addressKind, const uint8_t addr[16]);

// Dotted IPv4 text to 4 bytes. Each byte is the decimal number at the
// current position as atoi reads it (leading white space and a sign allowed,
// no digits read as 0), cut to its low 8 bits; the position then moves past
// the next "." if there is one. No range or format check: "10.1" gives
// 10, 1, 1, 1 and "" four zeros. A null text gives QXAPI_E_INVALID_ARG and
// writes nothing; every other text gives QXAPI_OK.
QxStatus XpParseIpv4(uint8_t out[4], const char* text);

// IPv6 text (RFC 4291 2.2: groups, one "::", a dotted IPv4 tail) to 16
// bytes. A group is read as "%X" reads it and keeps its low 16 bits, so
// "fe80::1%4" (a zone after the address) reads as fe80::1. A refused or null
// text answers false and leaves out untouched.
bool XpParseIpv6(const wchar_t* text, uint8_t out[16]);

// WMI's IPv4 texts: four numbers as the formatted-input conversion
// "%i.%i.%i.%i" reads them (decimal, "0x" hexadecimal, leading-0 octal), each
// kept to its low 8 bits. False, with out untouched, when four do not read,
// as for any IPv6 text.
bool XpReadIpv4Text(const wchar_t* text, uint8_t out[4]);

// WMI's IPv6 subnet texts: a prefix length as "%i" reads it. False when no
// number reads.
bool XpReadPrefixLength(const wchar_t* text, unsigned* prefixLength);

// Copy exactly 16 or 4 bytes.
void XpCopyIpv6(const uint8_t* src, uint8_t* dst);
void XpCopyIpv4(const uint8_t* src, uint8_t* dst);

// IPv6 prefixes: fe80::/10, fc00::/7, 2000::/3. Each reads bytes 0 and 1 only.
bool XpIsIpv6LinkLocal(const uint8_t addr[16]);
bool XpIsIpv6UniqueLocal(const uint8_t addr[16]);
bool XpIsIpv6Global(const uint8_t addr[16]);

// Records the index of each ":" of text in positions and returns their
// count; an eighth colon returns 0 (too many for an IPv6 text). A null text
// counts as empty.
int XpFindColons(const wchar_t* text, int positions[7]);

// Records the indices of the first four "." of text and returns the count of
// all of them. A null text counts as empty.
int XpFindDots(const wchar_t* text, int positions[4]);

// A mask of prefixLength leading one-bits: 16 bytes when ipv6, else the first
// 4 bytes of the same 128-bit mask (so 24 gives FF FF FF 00). A length above
// 128 gives all ones. Always true.
bool XpPrefixToMask(bool ipv6, unsigned prefixLength, uint8_t* mask);

#endif
