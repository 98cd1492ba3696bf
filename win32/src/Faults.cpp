#include "Faults.h"

#include <atomic>
#include <mutex>

namespace w32 {

namespace {

constexpr int kCallCount = static_cast<int>(w32sim::Call::kPostMessage) + 1;

struct Injected {
    DWORD error = ERROR_SUCCESS;
    int count = 0;
    int skip = 0;  // calls that go through before the failures
};

// Made on first use and never destroyed, as calls may come after main.
struct Faults {
    std::mutex mutex;
    Injected calls[kCallCount];
    std::atomic<int> outstanding{0};  // failures not yet used, for the fast path
};

Faults& TheFaults()
{
    static Faults* faults = new Faults;
    return *faults;
}

}  // namespace

bool InjectedFailure(w32sim::Call call)
{
    Faults& faults = TheFaults();
    if (faults.outstanding.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> guard(faults.mutex);
    Injected& injected = faults.calls[static_cast<int>(call)];
    if (injected.count == 0) return false;
    if (injected.skip > 0) {
        --injected.skip;
        return false;
    }
    --injected.count;
    faults.outstanding.fetch_sub(1);
    SetLastError(injected.error);
    return true;
}

}  // namespace w32

namespace w32sim {

void FailCall(Call call, DWORD error, int count, int skip)
{
    w32::Faults& faults = w32::TheFaults();
    std::lock_guard<std::mutex> guard(faults.mutex);
    w32::Injected& injected = faults.calls[static_cast<int>(call)];
    if (count < 0) count = 0;
    faults.outstanding.fetch_add(count - injected.count);
    injected.error = error;
    injected.count = count;
    injected.skip = skip < 0 ? 0 : skip;
}

void ClearFailures()
{
    w32::Faults& faults = w32::TheFaults();
    std::lock_guard<std::mutex> guard(faults.mutex);
    for (w32::Injected& injected : faults.calls) injected.count = 0;
    faults.outstanding.store(0);
}

}  // namespace w32sim
