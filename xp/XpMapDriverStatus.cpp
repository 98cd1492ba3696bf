#include "xp/QxStatus.h"

namespace {

struct DriverStatusEntry {
    uint32_t driverStatus;
    QxStatus status;
};

// Driver-defined completion codes (customer bit set) that the library knows.
constexpr DriverStatusEntry kDriverStatusMap[] = {
    {0xE0000002u, QXAPI_E_OUT_OF_MEMORY},
    {0xE0000003u, QXAPI_E_DRIVER_STATUS_3},
    {0xE0000004u, QXAPI_E_INVALID_ARG},
    {0xE0000005u, QXAPI_E_NOT_SUPPORTED},
    {0xE0000006u, QXAPI_E_NOT_FOUND},
    {0xE0000007u, QXAPI_E_TIMEOUT},
    {0xE0000008u, QXAPI_E_NOT_INIT},
    {0xE0000009u, QXAPI_E_DRIVER_STATUS_9},
    {0xE000000Au, QXAPI_E_EXISTS},
    {0xE000000Bu, QXAPI_E_NO_RESOURCES},
    {0xE000000Cu, QXAPI_E_DRIVER_STATUS_C},
    {0xE000000Fu, QXAPI_E_EXISTS},
    {0xE0000014u, QXAPI_E_BUF_TOO_SMALL},
};

}  // namespace

QxStatus XpMapDriverStatus(uint32_t driverStatus)
{
    for (const DriverStatusEntry& entry : kDriverStatusMap) {
        if (entry.driverStatus == driverStatus) {
            return entry.status;
        }
    }
    return QXAPI_E_DRIVER_UNKNOWN;
}
