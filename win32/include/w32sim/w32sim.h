#ifndef QX_W32SIM_W32SIM_H
#define QX_W32SIM_W32SIM_H

// What tests use to drive and observe the Win32 stand-in. Library code never
// includes this header; on the real platform it does not exist.
#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace w32sim {

// Handles open in the process now, to check that an operation leaves none
// behind.
std::size_t OpenHandleCount();

// Moves GetTickCount forward by ms (modulo 2^32) for the rest of the process,
// to run code across the counter's wrap.
void AdvanceTickCount(DWORD ms);

// hook is called on a thread whose WaitForSingleObject or
// WaitForMultipleObjects found none of its objects signalled and is about to
// sleep, with the wait's time-out: from then on, whatever signals one of the
// objects ends the wait. So it is for a WaitNamedPipeA that has asked for a
// free instance and has no answer yet: from then on, an instance that begins
// to listen ends it. A test learns so that another thread waits (a transfer
// that is pending, a poll that has begun, a thread that waits for a mutex, a
// client that waits for a busy pipe) without sleeping itself. It must not
// wait itself. An empty function removes the hook.
void SetWaitHook(std::function<void(DWORD milliseconds)> hook);

// hook receives the priority of every SetThreadPriority call, as given. An
// empty function removes the hook.
void SetThreadPriorityHook(std::function<void(int priority)> hook);

// Text given to OutputDebugStringA goes to hook, exactly as given, instead of
// being dropped. An empty function removes the hook.
void SetDebugOutputHook(std::function<void(const std::string& text)> hook);

// One event as ReportEventA received it.
struct ReportedEvent {
    std::string source;  // the name given to RegisterEventSourceA
    WORD type;           // EVENTLOG_*
    WORD category;
    DWORD eventId;
    std::vector<std::string> strings;
    std::vector<unsigned char> data;
};

// Events go to hook instead of the system log. An empty function removes it.
void SetEventLogHook(std::function<void(const ReportedEvent& event)> hook);

}  // namespace w32sim

#endif
