#include "xp/XpText.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The common ending of every function: a text of written characters (or a
// failure, written < 0) either fits size with its terminator or is undone.
template <class Char>
QxStatus Finish(Char* buf, int size, long long written)
{
    if (written >= 0 && written < size) return QXAPI_OK;
    if (size > 0) buf[0] = 0;
    return QXAPI_E_BUF_TOO_SMALL;
}

}  // namespace

QxStatus XpSprintf(char* buf, int size, const char* format, ...)
{
    if (!buf || !format || size < 0) return QXAPI_E_INVALID_ARG;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buf, static_cast<size_t>(size), format, args);
    va_end(args);
    return Finish(buf, size, written);
}

QxStatus XpSwprintf(wchar_t* buf, int size, const wchar_t* format, ...)
{
    if (!buf || !format || size < 0) return QXAPI_E_INVALID_ARG;
    if (size == 0) return QXAPI_E_BUF_TOO_SMALL;
    va_list args;
    va_start(args, format);
    // Gives -1 when the text does not fit, as well as on failure.
    const int written = std::vswprintf(buf, static_cast<size_t>(size), format, args);
    va_end(args);
    return Finish(buf, size, written);
}

namespace {

// Runs one of the C library's restartable string conversions (wcsrtombs,
// mbsrtowcs): first to measure, then, when the text fits, to convert.
template <class To, class From, class Conversion>
QxStatus Convert(To* dst, const From* src, int dstSize, Conversion convert)
{
    if (!dst || !src || dstSize < 0) return QXAPI_E_INVALID_ARG;
    std::mbstate_t state{};
    const From* cursor = src;
    const size_t needed = convert(nullptr, &cursor, 0, &state);
    if (needed == static_cast<size_t>(-1) || needed >= static_cast<size_t>(dstSize))
        return Finish(dst, dstSize, -1);
    state = std::mbstate_t{};
    cursor = src;
    convert(dst, &cursor, needed + 1, &state);
    return QXAPI_OK;
}

}  // namespace

// Both conversions use the C library's own multibyte conversion in the
// current locale, which is what formatting with "%S" means on the platform
// the library was first written for; the C libraries differ in how their
// printf reads "%S", the conversion functions do not.
QxStatus XpWideToNarrow(char* dst, const wchar_t* src, int dstSize)
{
    return Convert(dst, src, dstSize,
                   [](char* d, const wchar_t** s, size_t n, std::mbstate_t* st) {
                       return std::wcsrtombs(d, s, n, st);
                   });
}

QxStatus XpNarrowToWide(wchar_t* dst, const char* src, int dstSize)
{
    return Convert(dst, src, dstSize,
                   [](wchar_t* d, const char** s, size_t n, std::mbstate_t* st) {
                       return std::mbsrtowcs(d, s, n, st);
                   });
}
