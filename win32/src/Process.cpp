#include <w32sim/w32sim.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace {
// Added to the clock so tests can put the counter just before its wrap.
std::atomic<DWORD> tickOffset{0};
}  // namespace

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetTickCount(void)
{
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot).count();
    return static_cast<DWORD>(static_cast<uint64_t>(ms)) + tickOffset.load();
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

namespace w32sim {

void AdvanceTickCount(DWORD ms) { tickOffset += ms; }

}  // namespace w32sim
