#ifndef QX_TESTING_SIMADAPTERDRIVER_H
#define QX_TESTING_SIMADAPTERDRIVER_H

// A stand-in for the adapter network driver "\\.\QxaNwAp", plugged into the
// Win32 stand-in's simulated devices for the length of a test (Linux only).
// It answers the version request with four words and the adapter-GUID
// request with the GUID of a known MAC address and port, else with the
// driver's status 0xE0000006.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace qxtest {

class SimAdapterDriver {
public:
    // Plugs the device; the destructor unplugs it.
    SimAdapterDriver();
    ~SimAdapterDriver();
    SimAdapterDriver(const SimAdapterDriver&) = delete;
    SimAdapterDriver& operator=(const SimAdapterDriver&) = delete;

    // The version reply: words, of which the first replyBytes bytes are sent.
    void SetVersion(const std::array<int32_t, 4>& words, DWORD replyBytes = 16);

    // The adapter with mac and port has guid; the first replyBytes bytes of
    // it are sent.
    void AddAdapter(const std::array<uint8_t, 6>& mac, int32_t port, const GUID& guid,
                    DWORD replyBytes = 16);

    // Every request fails with error from now on (0: none fails).
    void FailRequests(DWORD error);

    // Requests received so far.
    int Requests() const { return requests_; }

private:
    struct Reply {
        GUID guid;
        DWORD bytes;
    };

    std::mutex mutex_;
    std::array<int32_t, 4> version_ = {1, 0, 0, 0};
    DWORD versionBytes_ = 16;
    std::map<std::pair<std::array<uint8_t, 6>, int32_t>, Reply> adapters_;
    DWORD failure_ = 0;
    std::atomic<int> requests_{0};
};

}  // namespace qxtest

#endif
