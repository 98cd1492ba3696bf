#include "xp/windows/XpDriverWindows.h"

#include <windows.h>
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace {

// SetupAPI checks the records' size members against the sizes of its records
// in the caller's bitness. These are the 32-bit sizes, the platform the
// library ships for; a 64-bit Windows build gives its own.
#if defined(_WIN64)
constexpr DWORD kInterfaceDataSize = sizeof(SP_DEVICE_INTERFACE_DATA);
constexpr DWORD kDevInfoDataSize = sizeof(SP_DEVINFO_DATA);
constexpr DWORD kDetailDataSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
#else
constexpr DWORD kInterfaceDataSize = 28;
constexpr DWORD kDevInfoDataSize = 28;
constexpr DWORD kDetailDataSize = 5;
#endif
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == kInterfaceDataSize, "32-bit record size");
static_assert(sizeof(SP_DEVINFO_DATA) == kDevInfoDataSize, "32-bit record size");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == kDetailDataSize, "32-bit record size");
#endif
constexpr std::size_t kDetailPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

// A friendly name is read into this many bytes; a longer one counts as none.
constexpr DWORD kFriendlyNameSize = 256;
// An overlapped request looks at its cancel flag and its time limit this
// often.
constexpr DWORD kCancelPollMs = 100;
// A driver's own statuses carry the customer bit.
constexpr DWORD kCustomerBit = 0x20000000u;
// A request given up is looked at this often until its driver lets go of it.
constexpr DWORD kGiveUpPollMs = 10;

// The status of a request that failed with error. Only a request that had
// gone pending can end as cancelled; before that, 995 is any other error.
QxStatus RequestFailure(DWORD error, unsigned* driverStatus, bool wasPending)
{
    if (error & kCustomerBit) {
        if (driverStatus) *driverStatus = error;
        return XpMapDriverStatus(error);
    }
    if (error == ERROR_NO_SYSTEM_RESOURCES) return QXAPI_E_NO_RESOURCES;
    if (wasPending && error == ERROR_OPERATION_ABORTED) return QXAPI_E_ABORTED;
    return QXAPI_E_IO_FAILED;
}

// Sees that the request of record, started on device, has ended before its
// record and buffers go. One still pending (its wait failed) is cancelled
// and then watched until its driver has finished it, which a driver may do
// some time after the cancellation. The record itself is read: waiting on
// its event, as GetOverlappedResult does, could fail again and leave the
// request pending.
void EndRequest(HANDLE device, OVERLAPPED* record)
{
    DWORD ignored = 0;
    const auto pending = [&] {
        return !GetOverlappedResult(device, record, &ignored, FALSE) &&
            GetLastError() == ERROR_IO_INCOMPLETE;
    };
    if (!pending()) return;
    CancelIo(device);
    while (pending()) Sleep(kGiveUpPollMs);
}

// Owns a device information set.
class InfoSet {
public:
    explicit InfoSet(HDEVINFO set) : set_(set) { }
    ~InfoSet()
    {
        if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
    }
    InfoSet(const InfoSet&) = delete;
    InfoSet& operator=(const InfoSet&) = delete;

    HDEVINFO Get() const { return set_; }
    bool Valid() const { return set_ != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO set_;
};

// Whether the device's friendly name begins with prefix. The name need not
// end within its buffer, so the comparison stays inside it.
bool FriendlyNameMatches(HDEVINFO set, SP_DEVINFO_DATA* device, const char* prefix)
{
    BYTE name[kFriendlyNameSize] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_FRIENDLYNAME, nullptr, name,
                                           sizeof(name), nullptr))
        return false;
    const std::size_t length = std::strlen(prefix);
    return length <= sizeof(name) &&
        std::strncmp(reinterpret_cast<const char*>(name), prefix, length) == 0;
}

}  // namespace

XpDriverWindows::XpDriverWindows(const XpDeviceClass& deviceClass)
    : device_(INVALID_HANDLE_VALUE), classGuid_(deviceClass.classGuid), overlapped_(false), path_()
{
}

XpDriverWindows::XpDriverWindows(const XpDriverWindows& other, bool overlapped)
    : device_(INVALID_HANDLE_VALUE), classGuid_(other.classGuid_), overlapped_(overlapped), path_()
{
    std::memcpy(path_, other.path_, kPathSize);
    // A clone of an object that has opened nothing has nothing to open.
    if (path_[0] != '\0') OpenPath(path_, true);
}

XpDriverWindows::~XpDriverWindows() { Close(); }

void XpDriverWindows::Close()
{
    if (device_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(device_);
    device_ = INVALID_HANDLE_VALUE;
}

void XpDriverWindows::Remember(const char* path, bool overlapped)
{
    std::strncpy(path_, path, kPathSize - 1);
    path_[kPathSize - 1] = '\0';
    overlapped_ = overlapped;
}

QxStatus XpDriverWindows::OpenPath(const char* path, bool shared)
{
    const DWORD share = shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (overlapped_ ? FILE_FLAG_OVERLAPPED : 0);
    device_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, flags,
                          nullptr);
    return device_ == INVALID_HANDLE_VALUE ? QXAPI_E_UNAVAILABLE : QXAPI_OK;
}

QxStatus XpDriverWindows::OpenByPath(const char* path, bool overlapped)
{
    Close();
    if (!path) return QXAPI_E_INVALID_ARG;
    if (strnlen(path, kPathSize) >= kPathSize) return QXAPI_E_BUF_TOO_SMALL;
    Remember(path, overlapped);
    return OpenPath(path_, true);
}

QxStatus XpDriverWindows::OpenByIndex(int index, bool overlapped, bool shared,
                                      const char* friendlyNamePrefix, std::string* pathOut)
{
    Close();
    if (index < 0) return QXAPI_E_NOT_FOUND;
    InfoSet set(
        SetupDiGetClassDevsA(classGuid_, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.Valid()) return QXAPI_E_NOT_FOUND;

    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = kInterfaceDataSize;
    if (!SetupDiEnumDeviceInterfaces(set.Get(), nullptr, classGuid_, static_cast<DWORD>(index),
                                     &interfaceData))
        return QXAPI_E_NOT_FOUND;

    DWORD required = 0;
    if (!SetupDiGetDeviceInterfaceDetailA(set.Get(), &interfaceData, nullptr, 0, &required,
                                          nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return QXAPI_E_NOT_FOUND;
    // Room for the header and at least the path's terminator.
    if (required <= kDetailPathOffset) return QXAPI_E_NOT_FOUND;
    std::vector<char> buffer;
    try {
        buffer.resize(required);
    } catch (const std::bad_alloc&) {
        return QXAPI_E_OUT_OF_MEMORY;
    }
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = kDetailDataSize;
    SP_DEVINFO_DATA device{};
    device.cbSize = kDevInfoDataSize;
    if (!SetupDiGetDeviceInterfaceDetailA(set.Get(), &interfaceData, detail, required, nullptr,
                                          &device))
        return QXAPI_E_NOT_FOUND;

    if (friendlyNamePrefix && !FriendlyNameMatches(set.Get(), &device, friendlyNamePrefix))
        return QXAPI_E_NOT_FOUND;

    // The path ends within the record the system filled.
    const std::size_t room = required - kDetailPathOffset;
    const std::size_t length = strnlen(detail->DevicePath, room);
    if (length == room) return QXAPI_E_NOT_FOUND;
    if (length >= kPathSize) return QXAPI_E_BUF_TOO_SMALL;
    Remember(detail->DevicePath, overlapped);
    if (pathOut) *pathOut = path_;
    return OpenPath(path_, shared);
}

QxStatus XpDriverWindows::OpenSerial(const char* path)
{
    Close();
    if (!path) return QXAPI_E_INVALID_ARG;
    if (strnlen(path, kPathSize) >= kPathSize) return QXAPI_E_BUF_TOO_SMALL;
    Remember(path, false);
    if (OpenPath(path_, false) != QXAPI_OK) return QXAPI_E_UNAVAILABLE;
    const QxStatus status = SetUpSerial();
    if (status != QXAPI_OK) Close();
    return status;
}

QxStatus XpDriverWindows::SetUpSerial()
{
    // Reads return at once with what has arrived; writes have no time-out.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(device_, &timeouts)) return QXAPI_E_FAILED;

    // The settings written are the port's own with ours in place: without
    // the port's, there is nothing sound to build them on.
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(device_, &dcb)) return QXAPI_E_FAILED;
    dcb.BaudRate = CBR_115200;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = 0;
    dcb.XonLim = 2048;
    dcb.XoffLim = 1024;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(device_, &dcb)) return QXAPI_E_FAILED;

    if (!SetCommMask(device_, EV_RXCHAR)) return QXAPI_E_FAILED;
    return QXAPI_OK;
}

QxStatus XpDriverWindows::IoCtl(unsigned code, const void* in, int inLen, void* out, int* outLen,
                                unsigned* driverStatus, const std::atomic<bool>* cancel)
{
    return IoCtlWithin(code, in, inLen, out, outLen, driverStatus, cancel, INFINITE);
}

QxStatus XpDriverWindows::IoCtlWithin(unsigned code, const void* in, int inLen, void* out,
                                      int* outLen, unsigned* driverStatus,
                                      const std::atomic<bool>* cancel, DWORD limitMs)
{
    if (driverStatus) *driverStatus = 0;
    if (inLen < 0 || (!in && inLen > 0)) return QXAPI_E_INVALID_ARG;
    DWORD capacity = 0;
    if (out) {
        if (!outLen || *outLen < 0) return QXAPI_E_INVALID_ARG;
        capacity = static_cast<DWORD>(*outLen);
    }
    DWORD returned = 0;
    QxStatus status = QXAPI_OK;
    if (overlapped_) {
        status = IoCtlOverlapped(code, in, static_cast<DWORD>(inLen), out, capacity, &returned,
                                 driverStatus, cancel, limitMs);
    } else if (!DeviceIoControl(device_, code, const_cast<void*>(in), static_cast<DWORD>(inLen),
                                out, capacity, &returned, nullptr)) {
        status = RequestFailure(GetLastError(), driverStatus, false);
    }
    if (status == QXAPI_OK && outLen) *outLen = static_cast<int>(returned);
    return status;
}

QxStatus XpDriverWindows::IoCtlOverlapped(unsigned code, const void* in, DWORD inLen, void* out,
                                          DWORD capacity, DWORD* returned, unsigned* driverStatus,
                                          const std::atomic<bool>* cancel, DWORD limitMs)
{
    const DWORD started = GetTickCount();
    OVERLAPPED record{};
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Without an event the request could not be waited for.
    if (!record.hEvent) return QXAPI_E_NO_RESOURCES;
    QxStatus status = QXAPI_OK;
    if (!DeviceIoControl(device_, code, const_cast<void*>(in), inLen, out, capacity, returned,
                         &record) &&
        GetLastError() != ERROR_IO_PENDING) {
        status = RequestFailure(GetLastError(), driverStatus, false);
        CloseHandle(record.hEvent);
        return status;
    }
    // The time limit is looked at with the cancel flag, between two waits.
    const auto timeIsUp = [&] {
        return limitMs != INFINITE && GetTickCount() - started >= limitMs;
    };
    bool cancelled = false;
    for (;;) {
        if (!cancelled && ((cancel && cancel->load()) || timeIsUp())) {
            CancelIo(device_);
            cancelled = true;
        }
        const DWORD waited = WaitForSingleObject(record.hEvent, kCancelPollMs);
        if (waited == WAIT_TIMEOUT) continue;
        if (waited == WAIT_OBJECT_0) {
            if (!GetOverlappedResult(device_, &record, returned, FALSE))
                status = RequestFailure(GetLastError(), driverStatus, true);
            break;
        }
        // The wait failed: the request may still write to the record and
        // the caller's buffer, which EndRequest below sees to.
        status = QXAPI_E_IO_FAILED;
        break;
    }
    EndRequest(device_, &record);
    CloseHandle(record.hEvent);
    return status;
}

QxStatus XpDriverWindows::ReservedA(uint32_t, uint32_t) { return QXAPI_E_NOT_SUPPORTED; }

QxStatus XpDriverWindows::ReservedB(uint32_t, uint32_t) { return QXAPI_E_NOT_SUPPORTED; }

IXpDriver* XpDriverWindows::Clone(bool overlapped)
{
    return new XpDriverWindows(*this, overlapped);
}

bool XpDriverWindows::Transfer(bool write, void* buf, DWORD len, DWORD* moved)
{
    if (!overlapped_) {
        return (write ? WriteFile(device_, buf, len, moved, nullptr)
                      : ReadFile(device_, buf, len, moved, nullptr)) != FALSE;
    }
    // A handle opened for overlapped I/O takes transfers only with a record.
    OVERLAPPED record{};
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!record.hEvent) return false;
    const BOOL started = write ? WriteFile(device_, buf, len, nullptr, &record)
                               : ReadFile(device_, buf, len, nullptr, &record);
    bool done = false;
    if (started || GetLastError() == ERROR_IO_PENDING) {
        done = WaitForSingleObject(record.hEvent, INFINITE) == WAIT_OBJECT_0 &&
            GetOverlappedResult(device_, &record, moved, FALSE);
        EndRequest(device_, &record);
    }
    CloseHandle(record.hEvent);
    return done;
}

QxStatus XpDriverWindows::Read(void* buf, int len, int* read)
{
    if (read) *read = 0;
    if (len < 0 || (!buf && len > 0)) return QXAPI_E_INVALID_ARG;
    DWORD moved = 0;
    const bool done = Transfer(false, buf, static_cast<DWORD>(len), &moved);
    if (read) *read = static_cast<int>(moved);
    return done ? QXAPI_OK : QXAPI_E_FAILED;
}

QxStatus XpDriverWindows::Write(const void* buf, int len)
{
    if (len <= 0) return QXAPI_OK;
    if (!buf) return QXAPI_E_INVALID_ARG;
    const char* next = static_cast<const char*>(buf);
    DWORD left = static_cast<DWORD>(len);
    while (left > 0) {
        DWORD moved = 0;
        if (!Transfer(true, const_cast<char*>(next), left, &moved)) return QXAPI_E_FAILED;
        // A write that takes nothing would never end the loop.
        if (moved == 0 || moved > left) return QXAPI_E_FAILED;
        next += moved;
        left -= moved;
    }
    return QXAPI_OK;
}

void XpDriverWindows::GetPath(char* buf)
{
    if (!buf) return;
    std::memset(buf, 0, kPathSize);
    std::memcpy(buf, path_, std::strlen(path_));
}
