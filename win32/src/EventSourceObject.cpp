#include "EventSourceObject.h"

#include "HandleTable.h"
#include "Hook.h"
#include "LastError.h"

#include <mutex>
#include <new>

#include <syslog.h>

namespace w32 {

namespace {

Hook<w32sim::ReportedEvent>& EventLogHook()
{
    static auto* hook = new Hook<w32sim::ReportedEvent>;
    return *hook;
}

// Serialises our openlog/syslog/closelog triples: the identity is process-wide.
std::mutex& SyslogMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The syslog priority for a known event type; -1 for any other value.
int PriorityOf(WORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    case EVENTLOG_AUDIT_FAILURE: return LOG_NOTICE;
    case EVENTLOG_SUCCESS:
    case EVENTLOG_INFORMATION_TYPE:
    case EVENTLOG_AUDIT_SUCCESS: return LOG_INFO;
    default: return -1;
    }
}

// "event 3221225473: first | second": the identifier and the insertion strings.
std::string MessageOf(const w32sim::ReportedEvent& event)
{
    std::string text = "event " + std::to_string(event.eventId);
    if (event.category != 0) text += " category " + std::to_string(event.category);
    const char* separator = ": ";
    for (const std::string& s : event.strings) {
        text += separator;
        text += s;
        separator = " | ";
    }
    if (!event.data.empty()) text += " (" + std::to_string(event.data.size()) + " bytes of data)";
    return text;
}

}  // namespace

void EventSourceObject::Send(const w32sim::ReportedEvent& event)
{
    if (EventLogHook().Call(event)) return;
    const std::string message = MessageOf(event);
    std::lock_guard<std::mutex> guard(SyslogMutex());
    openlog(event.source.empty() ? nullptr : event.source.c_str(), LOG_PID, LOG_USER);
    syslog(PriorityOf(event.type), "%s", message.c_str());  // data, never a format
    closelog();
}

}  // namespace w32

HANDLE WINAPI RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName)
{
    if (lpUNCServerName && *lpUNCServerName) {
        w32::Fail(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!lpSourceName) {
        w32::Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        return w32::HandleTable::Insert(std::make_shared<w32::EventSourceObject>(lpSourceName));
    } catch (const std::bad_alloc&) {
        w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL WINAPI ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID,
                         PSID, WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings,
                         LPVOID lpRawData)
{
    auto source = w32::HandleTable::LookupAs<w32::EventSourceObject>(hEventLog);
    if (!source) return FALSE;
    if (w32::PriorityOf(wType) < 0 || (wNumStrings > 0 && !lpStrings) ||
        (dwDataSize > 0 && !lpRawData)) {
        return w32::Fail(ERROR_INVALID_PARAMETER);
    }
    try {
        w32sim::ReportedEvent event{source->Name(), wType, wCategory, dwEventID, {}, {}};
        for (WORD i = 0; i < wNumStrings; ++i) {
            if (!lpStrings[i]) return w32::Fail(ERROR_INVALID_PARAMETER);
            event.strings.emplace_back(lpStrings[i]);
        }
        const auto* data = static_cast<const unsigned char*>(lpRawData);
        event.data.assign(data, data + dwDataSize);
        w32::EventSourceObject::Send(event);
        return TRUE;
    } catch (const std::bad_alloc&) {
        return w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL WINAPI DeregisterEventSource(HANDLE hEventLog)
{
    if (!w32::HandleTable::LookupAs<w32::EventSourceObject>(hEventLog)) return FALSE;
    return CloseHandle(hEventLog);
}

namespace w32sim {

void SetEventLogHook(std::function<void(const ReportedEvent&)> hook)
{
    w32::EventLogHook().Set(std::move(hook));
}

}  // namespace w32sim
