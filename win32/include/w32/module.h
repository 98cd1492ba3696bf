#ifndef QX_W32_MODULE_H
#define QX_W32_MODULE_H

#include <w32/types.h>

typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef INT_PTR(WINAPI* FARPROC)(void);

#define ERROR_PROC_NOT_FOUND 127L

#ifdef __cplusplus
extern "C" {
#endif

// System modules (DLLs) by name. Nothing is loaded from disk here: a fixed
// table of system modules names which exports each one has, and tests may
// take a module or an export away (w32sim/system.h) to act as an older
// system. Names are matched without regard to case; ".DLL" may be left off.
// "KERNEL32.DLL" is loaded in every process, as on the platform; the others
// only while a LoadLibraryA of theirs is not undone.

// The module of the running program for a null name, the instance that a
// window is made for; else the loaded module of that name, without a load
// to undo (ERROR_MOD_NOT_FOUND when none is loaded).
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);

// Loads a module, or counts one more load of one already loaded.
// ERROR_MOD_NOT_FOUND for a name the table does not have.
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);

// The address of an export; ERROR_PROC_NOT_FOUND when the module lacks it.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Undoes one LoadLibraryA; ERROR_INVALID_HANDLE for a module not loaded.
BOOL WINAPI FreeLibrary(HMODULE hLibModule);

#ifdef __cplusplus
}
#endif

#endif
