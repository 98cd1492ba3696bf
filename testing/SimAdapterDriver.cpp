#include "testing/SimAdapterDriver.h"

#include "xp/windows/XpNetworkWindows.h"

#include <w32sim/devices.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace qxtest {
namespace {

// The driver's own status for a request whose input it cannot read.
constexpr DWORD kInvalidArgument = 0xE0000004;

}  // namespace

SimAdapterDriver::SimAdapterDriver()
{
    w32sim::DeviceSpec desc;
    desc.path = QXAPI_NW_DEVICE_PATH;
    desc.handler = [this](const std::shared_ptr<w32sim::DeviceRequest>& request) {
        ++requests_;
        std::lock_guard<std::mutex> guard(mutex_);
        if (failure_) {
            request->Complete(failure_);
        } else if (request->Code() == QXAPI_IOCTL_NW_VERSION) {
            request->Complete(ERROR_SUCCESS, version_.data(), versionBytes_);
        } else if (request->Code() != QXAPI_IOCTL_NW_ADAPTER_GUID) {
            request->Complete(ERROR_INVALID_FUNCTION);
        } else if (request->Input().size() != 12) {
            request->Complete(kInvalidArgument);
        } else {
            std::array<uint8_t, 6> mac;
            std::memcpy(mac.data(), request->Input().data(), 6);
            const uint8_t* port = request->Input().data() + 8;
            const int32_t portNumber = static_cast<int32_t>(port[0] | port[1] << 8 | port[2] << 16 |
                                                            static_cast<uint32_t>(port[3]) << 24);
            const auto found = adapters_.find({mac, portNumber});
            if (found == adapters_.end())
                request->Complete(QXAPI_NW_STATUS_NO_SUCH_PORT);
            else
                request->Complete(ERROR_SUCCESS, &found->second.guid, found->second.bytes);
        }
    };
    if (!w32sim::PlugDevice(desc))
        throw std::runtime_error("the adapter network driver is plugged already");
}

SimAdapterDriver::~SimAdapterDriver() { w32sim::UnplugDevice(QXAPI_NW_DEVICE_PATH); }

void SimAdapterDriver::SetVersion(const std::array<int32_t, 4>& words, DWORD replyBytes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    version_ = words;
    versionBytes_ = replyBytes;
}

void SimAdapterDriver::AddAdapter(const std::array<uint8_t, 6>& mac, int32_t port, const GUID& guid,
                                  DWORD replyBytes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    adapters_[{mac, port}] = Reply{guid, replyBytes};
}

void SimAdapterDriver::FailRequests(DWORD error)
{
    std::lock_guard<std::mutex> guard(mutex_);
    failure_ = error;
}

}  // namespace qxtest
