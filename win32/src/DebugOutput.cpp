#include "Hook.h"

#include <w32sim/w32sim.h>
#include <windows.h>

#include <string>

namespace {

w32::Hook<std::string>& DebugHook()
{
    static auto* hook = new w32::Hook<std::string>;
    return *hook;
}

}  // namespace

// No debugger ever listens here, so without a test's hook the text is dropped,
// as it is on the platform when no debugger is attached.
void WINAPI OutputDebugStringA(LPCSTR lpOutputString)
{
    if (!lpOutputString) return;
    try {
        DebugHook().Call(std::string(lpOutputString));
    } catch (const std::bad_alloc&) {
    }
}

namespace w32sim {

void SetDebugOutputHook(std::function<void(const std::string&)> hook)
{
    DebugHook().Set(std::move(hook));
}

}  // namespace w32sim
