// Driver objects where no device is needed, so the same cases run on the
// platform: what fails, and what is stored when it does.
#include "xp/windows/XpDriverWindows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

std::string PathOf(XpDriverWindows& driver)
{
    char buf[256];
    std::memset(buf, 'x', sizeof(buf));
    driver.GetPath(buf);
    for (std::size_t i = std::strlen(buf); i < sizeof(buf); ++i) {
        if (buf[i] != '\0') ADD_FAILURE() << "GetPath left byte " << i << " unfilled";
    }
    return buf;
}

// The object holds no device: a request is refused by the system.
void ExpectClosed(IXpDriver& driver)
{
    int outLen = 7;
    char out[8];
    unsigned status = 99;
    EXPECT_EQ(driver.IoCtl(QXAPI_IOCTL_IDENTITY_A, nullptr, 0, out, &outLen, &status, nullptr),
              QXAPI_E_IO_FAILED);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(outLen, 7) << "a failure leaves the length alone";
}

TEST(XpDriver, AFreshObjectHoldsNothing)
{
    XpDriverWindows driver(XpDeviceClassA);
    EXPECT_EQ(PathOf(driver), "");
    ExpectClosed(driver);
    std::unique_ptr<IXpDriver> clone(driver.Clone(false));
    ASSERT_TRUE(clone);
    ExpectClosed(*clone);
    EXPECT_EQ(driver.ReservedA(1, 2), QXAPI_E_NOT_SUPPORTED);
    EXPECT_EQ(driver.ReservedB(1, 2), QXAPI_E_NOT_SUPPORTED);
    int read = 5;
    char buf[4];
    EXPECT_EQ(driver.Read(buf, sizeof(buf), &read), QXAPI_E_FAILED);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(driver.Write(buf, 0), QXAPI_OK) << "nothing to write needs no device";
    EXPECT_EQ(driver.Write(buf, -1), QXAPI_OK);
    EXPECT_EQ(driver.Write(buf, 1), QXAPI_E_FAILED);
}

TEST(XpDriver, OpenByIndexFindsNothingPastThePresentDevices)
{
    // No device of either class is present here.
    for (const XpDeviceClass* deviceClass : {&XpDeviceClassA, &XpDeviceClassB}) {
        XpDriverWindows driver(*deviceClass);
        std::string path = "untouched";
        EXPECT_EQ(driver.OpenByIndex(0, false, true, nullptr, &path), QXAPI_E_NOT_FOUND);
        EXPECT_EQ(driver.OpenByIndex(0, true, false, "", &path), QXAPI_E_NOT_FOUND);
        EXPECT_EQ(driver.OpenByIndex(-1, false, true, nullptr, &path), QXAPI_E_NOT_FOUND);
        EXPECT_EQ(path, "untouched");
        ExpectClosed(driver);
    }
}

TEST(XpDriver, APathMayHoldTwoHundredFiftyFiveCharacters)
{
    XpDriverWindows driver(XpDeviceClassA);
    const std::string longest = "\\\\.\\" + std::string(251, 'q');
    EXPECT_EQ(driver.OpenByPath(longest.c_str(), false), QXAPI_E_UNAVAILABLE)
        << "tried, and absent";
    EXPECT_EQ(PathOf(driver), longest);
    EXPECT_EQ(driver.OpenByPath((longest + "q").c_str(), true), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_EQ(driver.OpenSerial((longest + "q").c_str()), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_EQ(PathOf(driver), longest) << "a refused path is not stored";
    EXPECT_EQ(driver.OpenByPath(nullptr, false), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(driver.OpenSerial("\\\\.\\COM219"), QXAPI_E_UNAVAILABLE);
    EXPECT_EQ(PathOf(driver), "\\\\.\\COM219");
    ExpectClosed(driver);
}

TEST(XpDriver, IoCtlRefusesBuffersThatDoNotAddUp)
{
    XpDriverWindows driver(XpDeviceClassA);
    char out[4];
    int negative = -1;
    EXPECT_EQ(driver.IoCtl(1, nullptr, 4, nullptr, nullptr, nullptr, nullptr), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(driver.IoCtl(1, out, -1, nullptr, nullptr, nullptr, nullptr), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(driver.IoCtl(1, nullptr, 0, out, nullptr, nullptr, nullptr), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(driver.IoCtl(1, nullptr, 0, out, &negative, nullptr, nullptr), QXAPI_E_INVALID_ARG);
}

}  // namespace
