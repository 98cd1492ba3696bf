// wsprintfW, with the platform's wide conventions.
#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <string>

namespace {

// The C library's wide printf reads "%s" as a narrow string; the platform's
// wide formatting reads it as a wide one. Rewrites the conversions of
// strings and characters so that vswprintf reads them the platform's way:
// "%s" and "%c" become "%ls" and "%lc", "%S", "%hs" and "%hc" become "%s" and "%c".
std::wstring PlatformFormat(const wchar_t* format)
{
    std::wstring result;
    for (const wchar_t* p = format; *p; ++p) {
        result += *p;
        if (*p != L'%') continue;
        if (p[1] == L'%') {
            result += *++p;
            continue;
        }
        while (p[1] && std::wcschr(L"-+ #0123456789.*", p[1])) result += *++p;
        if ((p[1] == L'h' || p[1] == L'l') && (p[2] == L's' || p[2] == L'c')) {
            const bool narrow = p[1] == L'h';
            result += narrow ? L"" : L"l";
            result += p[2];
            p += 2;
        } else if (p[1] == L's' || p[1] == L'c') {
            result += L'l';
        } else if (p[1] == L'S' || p[1] == L'C') {
            result += p[1] == L'S' ? L's' : L'c';
            ++p;
        }
    }
    return result;
}

}  // namespace

int WINAPIV wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...)
{
    // The platform's limit: 1024 characters and the terminating null.
    constexpr size_t kLimit = 1025;
    if (!lpOut || !lpFmt) return 0;
    const std::wstring format = PlatformFormat(lpFmt);
    wchar_t text[kLimit];
    text[0] = 0;
    va_list args;
    va_start(args, lpFmt);
    int written = std::vswprintf(text, kLimit, format.c_str(), args);
    va_end(args);
    if (written < 0) {  // cut at the limit, or a conversion failed
        text[kLimit - 1] = 0;
        written = static_cast<int>(std::wcslen(text));
    }
    std::wmemcpy(lpOut, text, static_cast<size_t>(written) + 1);
    return written;
}
