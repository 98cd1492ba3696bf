#ifndef QX_W32SIM_SYSTEM_H
#define QX_W32SIM_SYSTEM_H

// What tests use to make the stand-in act as another system: the version
// GetVersionExA reports, and which modules and exports LoadLibraryA and
// GetProcAddress find. Library code never includes this header.
#include <windows.h>

#include <string>

namespace w32sim {

// The version GetVersionExA reports from now on.
void SetWindowsVersion(DWORD major, DWORD minor, DWORD build);

// Takes a module of the table away (LoadLibraryA then fails with
// ERROR_MOD_NOT_FOUND) or gives it back.
void SetModuleAvailable(const std::string& module, bool available);

// Takes an export away (GetProcAddress then fails with ERROR_PROC_NOT_FOUND),
// as a system before version 6 lacks "ResolveIpNetEntry2", or gives it back.
void SetExportAvailable(const std::string& module, const std::string& name, bool available);

// The number of loads of module not yet undone by FreeLibrary.
int ModuleLoadCount(const std::string& module);

}  // namespace w32sim

#endif
