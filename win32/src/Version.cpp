#include <w32sim/system.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct Version {
    DWORD major = 6;
    DWORD minor = 1;
    DWORD build = 7601;
    const char* servicePack = "Service Pack 1";
};

std::mutex& VersionMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

Version& TheVersion()
{
    static Version* version = new Version;
    return *version;
}

}  // namespace

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation)
{
    if (!lpVersionInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(VersionMutex());
    const Version& version = TheVersion();
    lpVersionInformation->dwMajorVersion = version.major;
    lpVersionInformation->dwMinorVersion = version.minor;
    lpVersionInformation->dwBuildNumber = version.build;
    lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::snprintf(lpVersionInformation->szCSDVersion, sizeof lpVersionInformation->szCSDVersion,
                  "%s", version.servicePack);
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation);
        ex->wServicePackMajor = version.servicePack[0] ? 1 : 0;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = 1;  // a workstation
        ex->wReserved = 0;
    }
    return TRUE;
}

namespace w32sim {

void SetWindowsVersion(DWORD major, DWORD minor, DWORD build)
{
    std::lock_guard<std::mutex> guard(VersionMutex());
    Version& version = TheVersion();
    version.major = major;
    version.minor = minor;
    version.build = build;
    version.servicePack = "";
}

}  // namespace w32sim
