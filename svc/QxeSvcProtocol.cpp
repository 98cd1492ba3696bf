#include "svc/QxeSvcProtocol.h"

namespace qxe {

namespace {

constexpr uint32_t kHighSurrogate = 0xD800;
constexpr uint32_t kLowSurrogate = 0xDC00;
constexpr uint32_t kSurrogateEnd = 0xE000;

void PutUnit(uint8_t* field, int at, uint32_t unit)
{
    field[2 * at] = static_cast<uint8_t>(unit);
    field[2 * at + 1] = static_cast<uint8_t>(unit >> 8);
}

uint32_t GetUnit(const uint8_t* field, int at) { return field[2 * at] | field[2 * at + 1] << 8; }

}  // namespace

// wchar_t is UTF-16 on Windows and UTF-32 elsewhere; with 16-bit characters
// the units pass unchanged, pairs included.
void PutUtf16(uint8_t* field, int units, const wchar_t* text)
{
    if (units <= 0) return;
    int at = 0;
    for (; text && *text; ++text) {
        const uint32_t c = static_cast<uint32_t>(*text);
        if (sizeof(wchar_t) > 2 && c >= 0x10000) {
            if (at + 2 > units - 1) break;
            PutUnit(field, at++, kHighSurrogate + ((c - 0x10000) >> 10));
            PutUnit(field, at++, kLowSurrogate + ((c - 0x10000) & 0x3FF));
        } else {
            if (at + 1 > units - 1) break;
            PutUnit(field, at++, c);
        }
    }
    PutUnit(field, at, 0);
}

void GetUtf16(const uint8_t* field, int units, wchar_t* out)
{
    int length = 0;
    for (int at = 0; at < units; ++at) {
        uint32_t c = GetUnit(field, at);
        if (c == 0) break;
        // A pair whose two halves are both inside the field is one character
        // where wchar_t holds it; a lone half passes as it is.
        if (sizeof(wchar_t) > 2 && c >= kHighSurrogate && c < kLowSurrogate && at + 1 < units) {
            const uint32_t low = GetUnit(field, at + 1);
            if (low >= kLowSurrogate && low < kSurrogateEnd) {
                c = 0x10000 + ((c - kHighSurrogate) << 10) + (low - kLowSurrogate);
                ++at;
            }
        }
        out[length++] = static_cast<wchar_t>(c);
    }
    out[length] = 0;
}

}  // namespace qxe
