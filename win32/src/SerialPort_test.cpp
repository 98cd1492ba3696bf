// Serial ports on one end of a pseudo-terminal: the settings that live in the
// tty, those kept with the handle, the time-outs and the single user.
#include <w32sim/devices.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        w32sim::MapSerialPort("COM3", ttyname(slave_));
        port_ = Open("COM3");
        ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        CloseHandle(port_);
        w32sim::MapSerialPort("COM3", "");
        close(master_);
        close(slave_);
    }
    static HANDLE Open(const char* name)
    {
        return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }
    termios Tty() const
    {
        termios settings{};
        EXPECT_EQ(tcgetattr(slave_, &settings), 0);
        return settings;
    }

    int master_ = -1;
    int slave_ = -1;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(SerialPort, HasOneUserAtATime)
{
    EXPECT_EQ(Open("\\\\.\\com3"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open("COM4"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(port_, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    CloseHandle(port_);
    port_ = Open("\\\\.\\COM3");
    EXPECT_NE(port_, INVALID_HANDLE_VALUE);
}

TEST_F(SerialPort, SettingsReadBackAsTheyWereSet)
{
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    ASSERT_TRUE(GetCommState(port_, &dcb));
    // A pseudo-terminal keeps rate and stop bits but always reports 8 data
    // bits without parity, whatever is set; a real port keeps those too.
    dcb.BaudRate = CBR_57600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutX = 1;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;  // no tty counterpart: kept
    dcb.fNull = 1;
    dcb.XonLim = 2048;
    dcb.XoffLim = 1024;
    dcb.EvtChar = '!';
    ASSERT_TRUE(SetCommState(port_, &dcb));

    const termios tty = Tty();
    EXPECT_EQ(cfgetospeed(&tty), speed_t(B57600));
    EXPECT_TRUE(tty.c_cflag & CSTOPB);
    EXPECT_TRUE(tty.c_iflag & IXON);

    DCB back{};
    ASSERT_TRUE(GetCommState(port_, &back));
    EXPECT_EQ(back.BaudRate, CBR_57600);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.StopBits, TWOSTOPBITS);
    EXPECT_EQ(back.fOutX, 1u);
    EXPECT_EQ(back.fDtrControl, DWORD(DTR_CONTROL_HANDSHAKE));
    EXPECT_EQ(back.fNull, 1u);
    EXPECT_EQ(back.XonLim, 2048);
    EXPECT_EQ(back.XoffLim, 1024);
    EXPECT_EQ(back.EvtChar, '!');
    EXPECT_EQ(back.DCBlength, sizeof(DCB));
}

TEST_F(SerialPort, RefusesSettingsTheTtyCannotTake)
{
    DCB good{};
    ASSERT_TRUE(GetCommState(port_, &good));
    good.BaudRate = CBR_115200;
    good.ByteSize = 8;
    good.Parity = NOPARITY;
    good.StopBits = ONESTOPBIT;
    struct Case {
        const char* what;
        void (*spoil)(DCB&);
    } cases[] = {
        {"rate", [](DCB& d) { d.BaudRate = 12345; }},
        {"byte size", [](DCB& d) { d.ByteSize = 9; }},
        {"parity", [](DCB& d) { d.Parity = 5; }},
        {"1.5 stop bits with 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
    };
    for (const Case& c : cases) {
        DCB bad = good;
        c.spoil(bad);
        EXPECT_FALSE(SetCommState(port_, &bad)) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
    }
    EXPECT_TRUE(SetCommState(port_, &good));
    EXPECT_FALSE(SetCommMask(port_, 0x80000000u));
    EXPECT_TRUE(SetCommMask(port_, EV_RXCHAR));
}

TEST_F(SerialPort, ReadsFollowTheirTimeouts)
{
    char buf[8];
    DWORD got = 99;
    // What has arrived, at once.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
    ASSERT_TRUE(ReadFile(port_, buf, sizeof(buf), &got, nullptr));
    EXPECT_EQ(got, 0u);
    // A first byte within 20 ms, which does not come.
    timeouts = {MAXDWORD, MAXDWORD, 20, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
    ASSERT_TRUE(ReadFile(port_, buf, sizeof(buf), &got, nullptr));
    EXPECT_EQ(got, 0u);
    // All bytes asked for, within a bound that is not reached.
    timeouts = {0, 0, 20000, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
    ASSERT_EQ(write(master_, "abcd", 4), 4);
    ASSERT_TRUE(ReadFile(port_, buf, 4, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "abcd");
    // Writes go out to the other end.
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(port_, "xyz", 3, &put, nullptr));
    EXPECT_EQ(put, 3u);
    ASSERT_EQ(read(master_, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "xyz");
    timeouts = {MAXDWORD, MAXDWORD, MAXDWORD, 0, 0};
    EXPECT_FALSE(SetCommTimeouts(port_, &timeouts));
}

}  // namespace
