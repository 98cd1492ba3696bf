#ifndef QX_W32_COMMCTRL_H
#define QX_W32_COMMCTRL_H

// Window subclassing of the common controls library.
#include <windows.h>

typedef LRESULT(CALLBACK* SUBCLASSPROC)(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR uIdSubclass, DWORD_PTR dwRefData);

#ifdef __cplusplus
extern "C" {
#endif

// Puts pfnSubclass, identified with uIdSubclass, in front of the window's
// procedure, or gives an installed pair new reference data. The procedure
// then receives every message of the window first, with dwRefData; what it
// does not handle it passes on itself (DefWindowProcA here). Only on the
// window's own thread; FALSE otherwise or for a window that does not exist.
// Subclasses end with the window.
BOOL WINAPI SetWindowSubclass(HWND hWnd, SUBCLASSPROC pfnSubclass, UINT_PTR uIdSubclass,
                              DWORD_PTR dwRefData);

#ifdef __cplusplus
}
#endif

#endif
