// Module handles: the running program's, and LoadLibraryA, GetModuleHandleA
// and GetProcAddress over a fixed table of system modules. The functions of
// a module are this stand-in's own; the table says which of them each module
// exports, so that a test can make a module or an export missing as on an
// older system.
#include <w32sim/system.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace {

// Function pointers of every signature travel as FARPROC.
template <class Function>
FARPROC AsFarProc(Function* function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

struct Module {
    std::map<std::string, FARPROC> exports;
    std::map<std::string, bool> hidden;
    bool available = true;
    // Loaded with every process, as kernel32 is on the platform: its handle
    // is there without a load, and no free unloads it.
    bool resident = false;
    int loads = 0;
};

// Whether the process has module loaded now.
bool Loaded(const Module& module)
{
    return module.resident ? module.available : module.loads > 0;
}

// What stands for the program's module: any value that is no handle of
// another kind and not null.
const HMODULE kProgramModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));

struct Table {
    std::mutex mutex;
    std::map<std::string, Module> modules;  // by upper-case name with ".DLL"
};

// Made on first use and never destroyed, since objects built before main and
// destroyed after it load and free modules.
Table& TheTable()
{
    static Table* table = [] {
        auto* made = new Table;
        made->modules["IPHLPAPI.DLL"].exports = {
            {"GetAdaptersAddresses", AsFarProc(&GetAdaptersAddresses)},
            {"GetAdaptersInfo", AsFarProc(&GetAdaptersInfo)},
            {"GetNumberOfInterfaces", AsFarProc(&GetNumberOfInterfaces)},
            {"GetIfTable", AsFarProc(&GetIfTable)},
            {"GetIfEntry", AsFarProc(&GetIfEntry)},
            {"SendARP", AsFarProc(&SendARP)},
            {"ResolveIpNetEntry2", AsFarProc(&ResolveIpNetEntry2)},
        };
        // Only what the library looks up at run time, being newer than
        // the oldest system it runs on.
        Module& kernel = made->modules["KERNEL32.DLL"];
        kernel.exports = {
            {"GetNamedPipeClientProcessId", AsFarProc(&GetNamedPipeClientProcessId)},
        };
        kernel.resident = true;
        return made;
    }();
    return *table;
}

std::string ModuleKey(const std::string& name)
{
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    if (key.find('.') == std::string::npos) key += ".DLL";
    return key;
}

// The module behind a handle this table gave out, or null.
Module* FromHandle(Table& table, HMODULE handle)
{
    for (auto& [name, module] : table.modules)
        if (reinterpret_cast<HMODULE>(&module) == handle) return &module;
    return nullptr;
}

}  // namespace

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName)
{
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    const auto found = table.modules.find(ModuleKey(lpLibFileName));
    if (found == table.modules.end() || !found->second.available) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++found->second.loads;
    return reinterpret_cast<HMODULE>(&found->second);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    if (!lpModuleName) return kProgramModule;
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    // A module only loaded by LoadLibraryA is found while its loads last;
    // the handle adds no load of its own.
    const auto found = table.modules.find(ModuleKey(lpModuleName));
    if (found == table.modules.end() || !Loaded(found->second)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(&found->second);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    Module* module = FromHandle(table, hModule);
    if (!module || (module->loads == 0 && !module->resident)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A value below 65536 is an ordinal, which this table does not number.
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const auto found = module->exports.find(lpProcName);
    if (found == module->exports.end() || module->hidden[lpProcName]) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return found->second;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    Module* module = FromHandle(table, hLibModule);
    if (!module || module->loads == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --module->loads;
    return TRUE;
}

namespace w32sim {

void SetModuleAvailable(const std::string& module, bool available)
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    table.modules[ModuleKey(module)].available = available;
}

void SetExportAvailable(const std::string& module, const std::string& name, bool available)
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    table.modules[ModuleKey(module)].hidden[name] = !available;
}

int ModuleLoadCount(const std::string& module)
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    const auto found = table.modules.find(ModuleKey(module));
    return found == table.modules.end() ? 0 : found->second.loads;
}

}  // namespace w32sim
