#include "ThreadState.h"

#include <atomic>

namespace w32 {

namespace {
std::atomic<DWORD> nextThreadId{1};
thread_local DWORD threadId = 0;
}  // namespace

DWORD NewThreadId()
{
    DWORD id = nextThreadId.fetch_add(1);
    while (id == 0) id = nextThreadId.fetch_add(1);
    return id;
}

DWORD CurrentThreadId()
{
    if (threadId == 0) threadId = NewThreadId();
    return threadId;
}

void AdoptThreadId(DWORD id) { threadId = id; }

}  // namespace w32
