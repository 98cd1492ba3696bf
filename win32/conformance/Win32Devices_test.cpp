// Device access and SetupAPI where no device is needed: what the calls do
// with a class that has no device, a path that does not exist, and handles
// that are not devices or ports.
#include "testing/PipeTestDirectory.h"
#include "testing/Watchdog.h"

#include <windows.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A class no driver registers.
constexpr GUID kNoSuchClass = {
    0x5f3a1c20, 0x7d1e, 0x4b8a, {0x9c, 0x11, 0x52, 0x6e, 0x0d, 0x3b, 0xa4, 0x77}};

// The size members of SP_DEVICE_INTERFACE_DATA and SP_DEVINFO_DATA in this
// bitness: the stand-in takes the 32-bit platform's.
#if defined(_WIN64)
constexpr DWORD kInterfaceDataSize = sizeof(SP_DEVICE_INTERFACE_DATA);
constexpr DWORD kDeviceDataSize = sizeof(SP_DEVINFO_DATA);
#else
constexpr DWORD kInterfaceDataSize = 28;
constexpr DWORD kDeviceDataSize = 28;
#endif

TEST(Win32Devices, AClassWithoutDevicesListsNone)
{
    const HDEVINFO set = SetupDiGetClassDevsA(&kNoSuchClass, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = kInterfaceDataSize;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kNoSuchClass, 0, &data));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    EXPECT_EQ(
        SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
        INVALID_HANDLE_VALUE)
        << "a class is needed unless every class is asked for";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// The detail and property calls refuse a set that is not one and records the
// set never handed out; with a device present they give its path and name,
// which only a simulated device shows here (win32/README.md).
TEST(Win32Devices, DetailAndPropertyCallsRefuseRecordsTheSetDidNotGive)
{
    DWORD needed = 0;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = kInterfaceDataSize;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(INVALID_HANDLE_VALUE, &interfaceData, nullptr, 0,
                                                  &needed, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SP_DEVINFO_DATA deviceData{};
    deviceData.cbSize = kDeviceDataSize;
    BYTE name[256];
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(INVALID_HANDLE_VALUE, &deviceData,
                                                   SPDRP_FRIENDLYNAME, nullptr, name,
                                                   sizeof(name), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    const HDEVINFO set = SetupDiGetClassDevsA(&kNoSuchClass, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(
        SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &deviceData, SPDRP_FRIENDLYNAME, nullptr,
                                                   name, sizeof(name), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST(Win32Devices, APathThatDoesNotExistIsNotFound)
{
    const char* paths[] = {
        "\\\\?\\root#nothing#0000#{5f3a1c20-7d1e-4b8a-9c11-526e0d3ba477}",
        "\\\\.\\QxNoSuchDevice",
        "\\\\.\\COM219",
    };
    for (const char* path : paths) {
        for (DWORD flags :
             {DWORD(FILE_ATTRIBUTE_NORMAL), DWORD(FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED)}) {
            EXPECT_EQ(CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                                  nullptr),
                      INVALID_HANDLE_VALUE)
                << path;
            EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << path;
        }
    }
}

// Device and port calls on handles of other kinds: a handle that is no file
// is refused as such; a file of another kind does not do the request.
class Win32NotADevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const std::string path = PipeTestDirectory::PathOf(directory_.UniqueName("notadevice"));
        server_ = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096,
                                   0, nullptr);
        ASSERT_NE(server_, INVALID_HANDLE_VALUE);
        pipe_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
        ASSERT_NE(pipe_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        CloseHandle(pipe_);
        CloseHandle(server_);
        CloseHandle(event_);
    }
    // The platform answers a request that a kind of file does not know with
    // one of these two.
    static bool NotForThisFile(DWORD error)
    {
        return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
    }

    PipeTestDirectory directory_;
    HANDLE event_ = nullptr;
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

TEST_F(Win32NotADevice, DeviceIoControlIsRefused)
{
    char out[40];
    DWORD returned = 0;
    EXPECT_FALSE(
        DeviceIoControl(event_, 0xB02C7076, nullptr, 0, out, sizeof(out), &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(
        DeviceIoControl(nullptr, 0xB02C7076, nullptr, 0, out, sizeof(out), &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // What a failed open hands out.
    EXPECT_FALSE(DeviceIoControl(INVALID_HANDLE_VALUE, 0xB02C7076, nullptr, 0, out, sizeof(out),
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(
        DeviceIoControl(pipe_, 0xB02C7076, nullptr, 0, out, sizeof(out), &returned, nullptr));
    EXPECT_PRED1(NotForThisFile, GetLastError());
}

TEST_F(Win32NotADevice, SerialPortCallsAreRefused)
{
    COMMTIMEOUTS timeouts{};
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    for (HANDLE handle : {event_, pipe_}) {
        const bool file = handle == pipe_;
        const auto expect = [file](BOOL done) {
            EXPECT_FALSE(done);
            if (file)
                EXPECT_PRED1(NotForThisFile, GetLastError());
            else
                EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        };
        expect(SetCommTimeouts(handle, &timeouts));
        expect(GetCommState(handle, &dcb));
        expect(SetCommState(handle, &dcb));
        expect(SetCommMask(handle, EV_RXCHAR));
    }
}

// GetOverlappedResult takes the outcome from the record and, asked to wait,
// waits on the record's event, not for the request: what the call does is
// the same for every kind of file, so a pipe end shows it here with records
// made up for the purpose. That a device's request stays pending meanwhile,
// only a simulated device shows (win32/README.md).
TEST_F(Win32NotADevice, GetOverlappedResultWaitsOnTheRecordsEvent)
{
    qxtest::Watchdog watchdog("GetOverlappedResult on a record no request will end");
    OVERLAPPED record{};
    record.Internal = STATUS_PENDING;
    record.hEvent = event_;
    DWORD bytes = 0;
    EXPECT_FALSE(GetOverlappedResult(pipe_, &record, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));

    // Its event set, the call returns at once. Whether it then calls the
    // request done or incomplete differs between implementations; the
    // record says it is still pending.
    ASSERT_TRUE(SetEvent(event_));
    if (!GetOverlappedResult(pipe_, &record, &bytes, TRUE)) {
        EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    }
    EXPECT_EQ(record.Internal, ULONG_PTR(STATUS_PENDING));

    // An event that cannot be waited on fails the call as the wait fails.
    const HANDLE gone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(CloseHandle(gone));
    record.hEvent = gone;
    EXPECT_FALSE(GetOverlappedResult(pipe_, &record, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // A request that has ended needs no wait: its bytes, whatever the event.
    record.Internal = 0;
    record.InternalHigh = 7;
    EXPECT_TRUE(GetOverlappedResult(pipe_, &record, &bytes, TRUE));
    EXPECT_EQ(bytes, 7u);
}

}  // namespace
