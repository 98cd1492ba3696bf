#ifndef QX_XP_XPTEXT_H
#define QX_XP_XPTEXT_H

#include "xp/QxStatus.h"

#include <cwchar>

// Text into fixed-size buffers. Each function reports through its status and
// never writes beyond size characters; a text that does not fit, or fails to
// format or convert, gives QXAPI_E_BUF_TOO_SMALL and leaves an empty string
// (when size is at least 1). A null pointer or a negative size gives
// QXAPI_E_INVALID_ARG and writes nothing.

// printf into buf of size characters, the terminating null included.
QxStatus XpSprintf(char* buf, int size, const char* format, ...);

// The same with wide characters; size counts wide characters.
QxStatus XpSwprintf(wchar_t* buf, int size, const wchar_t* format, ...);

// A wide string as multibyte text in the C library's current locale; a
// character that the locale cannot represent fails the conversion.
QxStatus XpWideToNarrow(char* dst, const wchar_t* src, int dstSize);

// Multibyte text in the current locale as a wide string.
QxStatus XpNarrowToWide(wchar_t* dst, const char* src, int dstSize);

#endif
