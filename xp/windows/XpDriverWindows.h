#ifndef QX_XP_WINDOWS_XPDRIVERWINDOWS_H
#define QX_XP_WINDOWS_XPDRIVERWINDOWS_H

#include "xp/IXpDriver.h"
#include "xp/windows/XpDeviceClass.h"

#include <windows.h>

// A device or serial port on Win32: device interfaces are found through
// SetupAPI, and every open goes through CreateFileA. Not made by a factory:
// users construct it from a class record and delete it through IInterface.
class XpDriverWindows : public IXpDriver {
public:
    // A closed object for the interfaces of deviceClass.
    explicit XpDriverWindows(const XpDeviceClass& deviceClass);
    // The object behind Clone: other's class and path, opened anew on that
    // path with the given overlapped flag. When that open fails the new
    // object is simply closed.
    XpDriverWindows(const XpDriverWindows& other, bool overlapped);
    ~XpDriverWindows() override;

    XpDriverWindows(const XpDriverWindows&) = delete;
    XpDriverWindows& operator=(const XpDriverWindows&) = delete;

    QxStatus OpenSerial(const char* path) override;
    QxStatus OpenByIndex(int index, bool overlapped, bool shared, const char* friendlyNamePrefix,
                         std::string* pathOut) override;
    void Close() override;
    QxStatus IoCtl(unsigned code, const void* in, int inLen, void* out, int* outLen,
                   unsigned* driverStatus, const std::atomic<bool>* cancel) override;
    // IoCtl, whose overlapped request is also given up, as its cancel flag
    // would give it up, once it has not ended within limitMs (INFINITE: no
    // limit). A synchronous request has no limit.
    QxStatus IoCtlWithin(unsigned code, const void* in, int inLen, void* out, int* outLen,
                         unsigned* driverStatus, const std::atomic<bool>* cancel, DWORD limitMs);
    QxStatus ReservedA(uint32_t, uint32_t) override;
    QxStatus ReservedB(uint32_t, uint32_t) override;
    IXpDriver* Clone(bool overlapped) override;
    QxStatus Read(void* buf, int len, int* read) override;
    QxStatus Write(const void* buf, int len) override;
    QxStatus OpenByPath(const char* path, bool overlapped) override;
    void GetPath(char* buf) override;

private:
    // CreateFileA on path, for reading and writing, shared or not, with or
    // without FILE_FLAG_OVERLAPPED; QXAPI_E_UNAVAILABLE when it fails.
    QxStatus OpenPath(const char* path, bool shared);
    // Stores path (shorter than kPathSize) and the flag as the last open's.
    void Remember(const char* path, bool overlapped);
    // Applies the port settings to a serial port just opened.
    QxStatus SetUpSerial();
    QxStatus IoCtlOverlapped(unsigned code, const void* in, DWORD inLen, void* out, DWORD capacity,
                             DWORD* returned, unsigned* driverStatus,
                             const std::atomic<bool>* cancel, DWORD limitMs);
    // One ReadFile or WriteFile, waited for with a record of its own on an
    // overlapped handle; false when it fails.
    bool Transfer(bool write, void* buf, DWORD len, DWORD* moved);

    static constexpr std::size_t kPathSize = 256;

    HANDLE device_;
    const GUID* classGuid_;
    bool overlapped_;
    char path_[kPathSize];
};

#endif
