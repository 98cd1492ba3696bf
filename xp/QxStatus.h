#ifndef QX_XP_QXSTATUS_H
#define QX_XP_QXSTATUS_H

#include <cstdint>

// Every fallible operation of the device library reports how it ended through
// one of these codes. 0 is success; every value from QXAPI_E_BASE up is an
// error, and callers test failure with QxFailed() rather than against a list.
typedef uint32_t QxStatus;

constexpr QxStatus QXAPI_OK                   = 0;
constexpr QxStatus QXAPI_E_BASE               = 0x1000;
constexpr QxStatus QXAPI_E_BUF_TOO_SMALL      = 0x1001;
constexpr QxStatus QXAPI_E_DRIVER_UNKNOWN     = 0x1002;
constexpr QxStatus QXAPI_E_EXISTS             = 0x1008;
constexpr QxStatus QXAPI_E_INVALID_BUF        = 0x1009;
constexpr QxStatus QXAPI_E_INVALID_SIZE       = 0x100E;
constexpr QxStatus QXAPI_E_NO_DRIVER          = 0x1010;
constexpr QxStatus QXAPI_E_NOT_FOUND          = 0x1016;
constexpr QxStatus QXAPI_E_NOT_SUPPORTED      = 0x1017;
constexpr QxStatus QXAPI_E_DRIVER_STATUS_3    = 0x1019;
constexpr QxStatus QXAPI_E_FAILED             = 0x101E;
constexpr QxStatus QXAPI_E_OUT_OF_MEMORY      = 0x101F;
constexpr QxStatus QXAPI_E_INVALID_ARG        = 0x102C;
constexpr QxStatus QXAPI_E_ADAPTER_NOT_FOUND  = 0x102D;
constexpr QxStatus QXAPI_E_RESOLVE_FAILED     = 0x102E;
constexpr QxStatus QXAPI_E_INVALID_SRC        = 0x1039;
constexpr QxStatus QXAPI_E_INVALID_FORMAT     = 0x103A;
constexpr QxStatus QXAPI_E_DST_TOO_SMALL      = 0x103B;
constexpr QxStatus QXAPI_E_DRIVER_STATUS_9    = 0x103C;
constexpr QxStatus QXAPI_E_TIMEOUT            = 0x103D;
constexpr QxStatus QXAPI_E_IO_FAILED          = 0x1046;
constexpr QxStatus QXAPI_E_INVALID_FRAME      = 0x105C;
constexpr QxStatus QXAPI_E_NO_SERVICE         = 0x1074;
constexpr QxStatus QXAPI_E_SERVICE_VERSION    = 0x1077;
constexpr QxStatus QXAPI_E_NOT_INIT           = 0x107F;
constexpr QxStatus QXAPI_E_UNLOCK_FAILED      = 0x1080;
constexpr QxStatus QXAPI_E_UNAVAILABLE        = 0x1081;
constexpr QxStatus QXAPI_E_ABORTED            = 0x1082;
constexpr QxStatus QXAPI_E_NO_RESOURCES       = 0x1083;
constexpr QxStatus QXAPI_E_DRIVER_STATUS_C    = 0x1086;
constexpr QxStatus QXAPI_E_ADDRESS_NOT_FOUND  = 0x10B1;
constexpr QxStatus QXAPI_E_IPV6_NOT_SUPPORTED = 0x10B3;
constexpr QxStatus QXAPI_E_ADAPTER_QUERY      = 0x10B6;
constexpr QxStatus QXAPI_E_WMI                = 0x10B7;
constexpr QxStatus QXAPI_E_NO_SUCH_PORT       = 0x10BC;
constexpr QxStatus QXAPI_E_NO_IP_CONFIG       = 0x10BD;

// The library's one test for failure: anything below QXAPI_E_BASE is success.
inline bool QxFailed(QxStatus status) { return status >= QXAPI_E_BASE; }

// A driver's own completion status (customer bit 29 set) as a library status.
// The whole 32-bit value is looked up; unknown values give QXAPI_E_DRIVER_UNKNOWN.
QxStatus XpMapDriverStatus(uint32_t driverStatus);

// The code's name as text ("QXAPI_E_INVALID_SRC"), for messages; a value that
// is not one of the codes above gives "QXAPI_E_UNKNOWN_STATUS".
const char* QxStatusName(QxStatus status);

#endif
