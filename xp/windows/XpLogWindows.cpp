#include "xp/windows/XpLogWindows.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

XpLogWindows::XpLogWindows() : line_(), sourceName_() {}

void XpLogWindows::Log(int level, int threshold, const char* file, int line, const char* format,
                       va_list args)
{
    if (level < threshold || !file || !format) return;
    // Room for the text, then the newline and the terminator that every line keeps.
    const int room = static_cast<int>(sizeof(line_)) - 2;
    int used = std::snprintf(line_, room + 1, "%s(%d): ", file, line);
    if (used < 0) return;
    used = std::min(used, room);
    if (used < room) {
        const int message = std::vsnprintf(line_ + used, room + 1 - used, format, args);
        if (message < 0) return;
        used = std::min(used + message, room);
    }
    line_[used] = '\n';
    line_[used + 1] = '\0';
    OutputDebugStringA(line_);
    std::fputs(line_, stdout);  // the line is text, not a format
}

QxStatus XpLogWindows::SetEventSourceName(const char* name, int reserved)
{
    if (reserved != 0 || !name) return QXAPI_E_INVALID_ARG;
    const void* end = std::memchr(name, '\0', sizeof(sourceName_));
    if (!end) return QXAPI_E_BUF_TOO_SMALL;
    std::memcpy(sourceName_, name, static_cast<const char*>(end) - name + 1);
    return QXAPI_OK;
}

void XpLogWindows::WriteEventLog(uint32_t eventId, int numStrings, const char** strings)
{
    // ReportEventA takes a 16-bit count and reads that many strings.
    if (numStrings < 0 || numStrings > 0xFFFF || (numStrings > 0 && !strings)) return;
    HANDLE source = RegisterEventSourceA(nullptr, sourceName_);
    if (!source) return;
    static const WORD kTypes[4] = {EVENTLOG_SUCCESS, EVENTLOG_INFORMATION_TYPE,
                                   EVENTLOG_WARNING_TYPE, EVENTLOG_ERROR_TYPE};
    ReportEventA(source, kTypes[(eventId >> 30) & 3], 0, eventId, nullptr,
                 static_cast<WORD>(numStrings), 0, strings, nullptr);
    DeregisterEventSource(source);
}

void XpLogWindows::Reserved() {}
