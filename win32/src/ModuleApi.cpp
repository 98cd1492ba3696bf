// Module handles, as far as the running program's own.
#include "LastError.h"

#include <windows.h>

namespace {

// What stands for the program's module: any value that is no handle of
// another kind and not null.
const HMODULE kProgramModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));

}  // namespace

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    if (lpModuleName) {
        w32::Fail(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return kProgramModule;
}
