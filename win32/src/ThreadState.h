#ifndef QX_W32_THREADSTATE_H
#define QX_W32_THREADSTATE_H

#include <windows.h>

namespace w32 {

// The stand-in's own identity for the calling thread: a number that is never
// 0 and never given to another thread of the process.
DWORD CurrentThreadId();

// Hands the calling thread the identity that CreateThread chose for it; must
// run before anything asks for CurrentThreadId on that thread.
void AdoptThreadId(DWORD id);

// A fresh identity for a thread about to be created.
DWORD NewThreadId();

}  // namespace w32

#endif
