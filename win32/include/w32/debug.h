#ifndef QX_W32_DEBUG_H
#define QX_W32_DEBUG_H

#include <w32/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Text for an attached debugger. Without one (always, here) it goes nowhere,
// as on the platform; tests watch it through w32sim.
void WINAPI OutputDebugStringA(LPCSTR lpOutputString);

#ifdef __cplusplus
}
#endif

#endif
