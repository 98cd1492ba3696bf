#include "xp/QxStatus.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(QxStatus, ValuesAreThoseOfTheLibrary)
{
    struct Case { QxStatus status; uint32_t value; const char* name; };
    const Case cases[] = {
        {QXAPI_OK, 0, "QXAPI_OK"},
        {QXAPI_E_BASE, 4096, "QXAPI_E_BASE"},
        {QXAPI_E_BUF_TOO_SMALL, 4097, "QXAPI_E_BUF_TOO_SMALL"},
        {QXAPI_E_DRIVER_UNKNOWN, 4098, "QXAPI_E_DRIVER_UNKNOWN"},
        {QXAPI_E_EXISTS, 4104, "QXAPI_E_EXISTS"},
        {QXAPI_E_INVALID_BUF, 4105, "QXAPI_E_INVALID_BUF"},
        {QXAPI_E_INVALID_SIZE, 4110, "QXAPI_E_INVALID_SIZE"},
        {QXAPI_E_NO_DRIVER, 4112, "QXAPI_E_NO_DRIVER"},
        {QXAPI_E_NOT_FOUND, 4118, "QXAPI_E_NOT_FOUND"},
        {QXAPI_E_NOT_SUPPORTED, 4119, "QXAPI_E_NOT_SUPPORTED"},
        {QXAPI_E_DRIVER_STATUS_3, 4121, "QXAPI_E_DRIVER_STATUS_3"},
        {QXAPI_E_FAILED, 4126, "QXAPI_E_FAILED"},
        {QXAPI_E_OUT_OF_MEMORY, 4127, "QXAPI_E_OUT_OF_MEMORY"},
        {QXAPI_E_INVALID_ARG, 4140, "QXAPI_E_INVALID_ARG"},
        {QXAPI_E_ADAPTER_NOT_FOUND, 4141, "QXAPI_E_ADAPTER_NOT_FOUND"},
        {QXAPI_E_RESOLVE_FAILED, 4142, "QXAPI_E_RESOLVE_FAILED"},
        {QXAPI_E_INVALID_SRC, 4153, "QXAPI_E_INVALID_SRC"},
        {QXAPI_E_INVALID_FORMAT, 4154, "QXAPI_E_INVALID_FORMAT"},
        {QXAPI_E_DST_TOO_SMALL, 4155, "QXAPI_E_DST_TOO_SMALL"},
        {QXAPI_E_DRIVER_STATUS_9, 4156, "QXAPI_E_DRIVER_STATUS_9"},
        {QXAPI_E_TIMEOUT, 4157, "QXAPI_E_TIMEOUT"},
        {QXAPI_E_IO_FAILED, 4166, "QXAPI_E_IO_FAILED"},
        {QXAPI_E_INVALID_FRAME, 4188, "QXAPI_E_INVALID_FRAME"},
        {QXAPI_E_NO_SERVICE, 4212, "QXAPI_E_NO_SERVICE"},
        {QXAPI_E_SERVICE_VERSION, 4215, "QXAPI_E_SERVICE_VERSION"},
        {QXAPI_E_NOT_INIT, 4223, "QXAPI_E_NOT_INIT"},
        {QXAPI_E_UNLOCK_FAILED, 4224, "QXAPI_E_UNLOCK_FAILED"},
        {QXAPI_E_UNAVAILABLE, 4225, "QXAPI_E_UNAVAILABLE"},
        {QXAPI_E_ABORTED, 4226, "QXAPI_E_ABORTED"},
        {QXAPI_E_NO_RESOURCES, 4227, "QXAPI_E_NO_RESOURCES"},
        {QXAPI_E_DRIVER_STATUS_C, 4230, "QXAPI_E_DRIVER_STATUS_C"},
        {QXAPI_E_ADDRESS_NOT_FOUND, 4273, "QXAPI_E_ADDRESS_NOT_FOUND"},
        {QXAPI_E_IPV6_NOT_SUPPORTED, 4275, "QXAPI_E_IPV6_NOT_SUPPORTED"},
        {QXAPI_E_ADAPTER_QUERY, 4278, "QXAPI_E_ADAPTER_QUERY"},
        {QXAPI_E_WMI, 4279, "QXAPI_E_WMI"},
        {QXAPI_E_NO_SUCH_PORT, 4284, "QXAPI_E_NO_SUCH_PORT"},
        {QXAPI_E_NO_IP_CONFIG, 4285, "QXAPI_E_NO_IP_CONFIG"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value, c.status) << c.name;
        EXPECT_STREQ(c.name, QxStatusName(c.status));
    }
    EXPECT_STREQ("QXAPI_E_UNKNOWN_STATUS", QxStatusName(4099));
}

TEST(QxStatus, FailureStartsAtTheBase)
{
    EXPECT_FALSE(QxFailed(QXAPI_OK));
    EXPECT_FALSE(QxFailed(4095));
    EXPECT_TRUE(QxFailed(4096));
    EXPECT_TRUE(QxFailed(0xFFFFFFFFu));
}

TEST(XpMapDriverStatus, KnownDriverStatuses)
{
    struct Case { uint32_t driver; QxStatus status; };
    const Case cases[] = {
        {0xE0000002u, QXAPI_E_OUT_OF_MEMORY},   {0xE0000003u, QXAPI_E_DRIVER_STATUS_3},
        {0xE0000004u, QXAPI_E_INVALID_ARG},     {0xE0000005u, QXAPI_E_NOT_SUPPORTED},
        {0xE0000006u, QXAPI_E_NOT_FOUND},       {0xE0000007u, QXAPI_E_TIMEOUT},
        {0xE0000008u, QXAPI_E_NOT_INIT},        {0xE0000009u, QXAPI_E_DRIVER_STATUS_9},
        {0xE000000Au, QXAPI_E_EXISTS},          {0xE000000Bu, QXAPI_E_NO_RESOURCES},
        {0xE000000Cu, QXAPI_E_DRIVER_STATUS_C}, {0xE000000Fu, QXAPI_E_EXISTS},
        {0xE0000014u, QXAPI_E_BUF_TOO_SMALL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, XpMapDriverStatus(c.driver)) << std::hex << c.driver;
    }
}

TEST(XpMapDriverStatus, EverythingElseIsUnknown)
{
    // Just outside the table, gaps inside it, and values without the customer bit.
    const uint32_t others[] = {0xE0000001u, 0xE000000Du, 0xE000000Eu, 0xE0000010u,
                               0xE0000013u, 0xE0000015u, 0xC0000006u, 0x00000006u,
                               0u, 0xFFFFFFFFu};
    for (uint32_t driver : others) {
        EXPECT_EQ(QXAPI_E_DRIVER_UNKNOWN, XpMapDriverStatus(driver)) << std::hex << driver;
    }
}
