#ifndef QX_W32SIM_W32SIM_H
#define QX_W32SIM_W32SIM_H

// What tests use to drive and observe the Win32 stand-in. Library code never
// includes this header; on the real platform it does not exist.
#include <windows.h>

#include <cstddef>

namespace w32sim {

// Handles open in the process now, to check that an operation leaves none
// behind.
std::size_t OpenHandleCount();

// Moves GetTickCount forward by ms (modulo 2^32) for the rest of the process,
// to run code across the counter's wrap.
void AdvanceTickCount(DWORD ms);

}  // namespace w32sim

#endif
