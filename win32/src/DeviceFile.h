#ifndef QX_W32_DEVICEFILE_H
#define QX_W32_DEVICEFILE_H

#include "FileObject.h"

#include <memory>
#include <vector>

namespace w32 {

class SimulatedDevice;
class DeviceRequestImpl;

// A handle opened on a simulated device. Each I/O control, read and write
// becomes a request handed to the device's handler, which completes it at
// once or later from any thread. A handle opened with FILE_FLAG_OVERLAPPED
// returns ERROR_IO_PENDING for a request that is not complete when the
// handler returns; any other waits for it.
class DeviceFile : public FileObject {
public:
    DeviceFile(std::shared_ptr<SimulatedDevice> device, DWORD access, bool overlapped);
    ~DeviceFile() override;

    // Opens device for CreateFileA: a new handle, or INVALID_HANDLE_VALUE with
    // the last error set (ERROR_SHARING_VIOLATION when the share modes clash).
    static HANDLE Open(std::shared_ptr<SimulatedDevice> device, DWORD access, DWORD share,
                       DWORD flags);

    BOOL Read(void* buffer, DWORD len, DWORD* done, OVERLAPPED* record) override;
    BOOL Write(const void* buffer, DWORD len, DWORD* done, OVERLAPPED* record) override;
    BOOL IoControl(DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen, DWORD* done,
                   OVERLAPPED* record) override;
    void Cancel(std::thread::id thread) override;
    void HandleClosed() override;

    // Ends every pending request with error, and every later one too.
    void EndAll(DWORD error);

private:
    friend class DeviceRequestImpl;

    BOOL Submit(const std::shared_ptr<DeviceRequestImpl>& request, DWORD* done, OVERLAPPED* record);
    // Under FileIoMutex(): ends the pending requests that match with error.
    template <class Match> void EndLocked(DWORD error, Match match);

    const std::shared_ptr<SimulatedDevice> device_;
    const DWORD access_;
    const bool overlapped_;
    DWORD endedWith_ = ERROR_SUCCESS;  // guarded by FileIoMutex(); set once the handle is done
    std::vector<std::shared_ptr<DeviceRequestImpl>> pending_;  // guarded by FileIoMutex()
};

}  // namespace w32

#endif
