#ifndef QX_W32_MODULE_H
#define QX_W32_MODULE_H

#include <w32/types.h>

typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

#ifdef __cplusplus
extern "C" {
#endif

// The module of the running program for a null name, the instance that a
// window is made for; no other module has a handle here (ERROR_MOD_NOT_FOUND).
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);

#ifdef __cplusplus
}
#endif

#endif
