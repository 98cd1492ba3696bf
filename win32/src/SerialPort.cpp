#include "SerialPort.h"

#include "AsciiCase.h"
#include "Faults.h"
#include "HandleTable.h"
#include "LastError.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace w32 {

namespace {

using Clock = std::chrono::steady_clock;

// The port names and what is open of them. Made on first use and never
// destroyed, as handles may close after main.
struct Ports {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> map;  // folded name, tty path
    // The open port of each folded name; empty while its handle is made.
    std::map<std::string, std::weak_ptr<SerialPort>> open;
};

Ports& ThePorts()
{
    static Ports* ports = new Ports;
    return *ports;
}

// The settings of one port (time-outs, kept DCB members, mask) change under
// this lock, so that a setting never meets a half-written one.
std::mutex& SettingsMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// "COM3" and "\\.\COM3" name the same port; names ignore ASCII case.
std::string PortKey(const std::string& name)
{
    static const char kDevicePrefix[] = "\\\\.\\";
    return Folded(name.compare(0, 4, kDevicePrefix) == 0 ? name.substr(4) : name);
}

struct Rate {
    DWORD baud;
    speed_t speed;
};

constexpr Rate kRates[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedOf(DWORD baud, speed_t* speed)
{
    for (const Rate& rate : kRates) {
        if (rate.baud == baud) {
            *speed = rate.speed;
            return true;
        }
    }
    return false;
}

DWORD BaudOf(speed_t speed)
{
    for (const Rate& rate : kRates) {
        if (rate.speed == speed) return rate.baud;
    }
    return 0;
}

bool ValidFrame(const DCB& dcb)
{
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
    if (dcb.Parity > SPACEPARITY) return false;
    // One and a half stop bits go with 5 data bits only, two with 6 to 8.
    if (dcb.StopBits == ONE5STOPBITS) return dcb.ByteSize == 5;
    if (dcb.StopBits == TWOSTOPBITS) return dcb.ByteSize > 5;
    return dcb.StopBits == ONESTOPBIT;
}

void PutFrame(const DCB& dcb, termios* tty)
{
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tty->c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tty->c_cflag |= kSizes[dcb.ByteSize - 5];
    switch (dcb.Parity) {
    case ODDPARITY: tty->c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: tty->c_cflag |= PARENB; break;
    case MARKPARITY: tty->c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: tty->c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (dcb.StopBits != ONESTOPBIT) tty->c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow) tty->c_cflag |= CRTSCTS;
    tty->c_iflag &= ~(INPCK | IXON | IXOFF);
    if (dcb.fParity) tty->c_iflag |= INPCK;
    if (dcb.fOutX) tty->c_iflag |= IXON;
    if (dcb.fInX) tty->c_iflag |= IXOFF;
    tty->c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tty->c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
}

void TakeFrame(const termios& tty, DCB* dcb)
{
    dcb->BaudRate = BaudOf(cfgetospeed(&tty));
    switch (tty.c_cflag & CSIZE) {
    case CS5: dcb->ByteSize = 5; break;
    case CS6: dcb->ByteSize = 6; break;
    case CS7: dcb->ByteSize = 7; break;
    default: dcb->ByteSize = 8; break;
    }
    const tcflag_t parity = tty.c_cflag & (PARENB | PARODD | CMSPAR);
    if (!(parity & PARENB))
        dcb->Parity = NOPARITY;
    else if (parity & CMSPAR)
        dcb->Parity = (parity & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb->Parity = (parity & PARODD) ? ODDPARITY : EVENPARITY;
    if (!(tty.c_cflag & CSTOPB))
        dcb->StopBits = ONESTOPBIT;
    else
        dcb->StopBits = dcb->ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    dcb->fOutxCtsFlow = (tty.c_cflag & CRTSCTS) ? 1 : 0;
    dcb->fParity = (tty.c_iflag & INPCK) ? 1 : 0;
    dcb->fOutX = (tty.c_iflag & IXON) ? 1 : 0;
    dcb->fInX = (tty.c_iflag & IXOFF) ? 1 : 0;
    dcb->XonChar = static_cast<char>(tty.c_cc[VSTART]);
    dcb->XoffChar = static_cast<char>(tty.c_cc[VSTOP]);
}

// Milliseconds left until deadline for poll: -1 without one, never below 0.
int MsLeft(const Clock::time_point* deadline)
{
    if (!deadline) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

// Waits up to ms (-1: no limit) for events on fd; false when the time ran out.
bool Await(int fd, short events, int ms)
{
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = poll(&entry, 1, ms);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return true;  // the transfer itself reports the error
    }
}

Clock::time_point After(unsigned long long ms)
{
    return Clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace

SerialPort::SerialPort(std::string name, UniqueFd tty)
    : name_(std::move(name)), tty_(std::move(tty))
{
    kept_.DCBlength = sizeof(DCB);
    kept_.fBinary = 1;
}

SerialPort::~SerialPort() = default;

void SerialPort::Map(const std::string& name, const std::string& ttyPath)
{
    Ports& ports = ThePorts();
    const std::string key = PortKey(name);
    std::lock_guard<std::mutex> guard(ports.mutex);
    auto& map = ports.map;
    map.erase(std::remove_if(map.begin(), map.end(),
                             [&key](const auto& entry) { return entry.first == key; }),
              map.end());
    if (!ttyPath.empty()) map.emplace_back(key, ttyPath);
}

HANDLE SerialPort::Open(const char* path)
{
    Ports& ports = ThePorts();
    const std::string key = PortKey(path);
    std::string ttyPath;
    {
        std::lock_guard<std::mutex> guard(ports.mutex);
        auto it = std::find_if(ports.map.begin(), ports.map.end(),
                               [&key](const auto& entry) { return entry.first == key; });
        if (it == ports.map.end()) {
            Fail(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // A port has one user at a time, whatever the share mode asks.
        if (!ports.open.emplace(key, std::weak_ptr<SerialPort>()).second) {
            Fail(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        ttyPath = it->second;
    }
    UniqueFd tty(::open(ttyPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios settings{};
    if (!tty.Valid() || tcgetattr(tty.Get(), &settings) != 0) {
        const DWORD error = tty.Valid() ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno);
        std::lock_guard<std::mutex> guard(ports.mutex);
        ports.open.erase(key);
        Fail(error);
        return INVALID_HANDLE_VALUE;
    }
    // A port carries bytes as they are: no line editing, echo or translation.
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    tcsetattr(tty.Get(), TCSANOW, &settings);
    try {
        auto port = std::make_shared<SerialPort>(key, std::move(tty));
        {
            std::lock_guard<std::mutex> guard(ports.mutex);
            ports.open[key] = port;
        }
        return HandleTable::Insert(port);
    } catch (...) {
        std::lock_guard<std::mutex> guard(ports.mutex);
        ports.open.erase(key);
        throw;
    }
}

void SerialPort::HandleClosed()
{
    Ports& ports = ThePorts();
    std::lock_guard<std::mutex> guard(ports.mutex);
    ports.open.erase(name_);
}

BOOL SerialPort::Read(void* buffer, DWORD len, DWORD* done, OVERLAPPED* record)
{
    DWORD got = 0;
    const DWORD error = ReadTty(static_cast<BYTE*>(buffer), len, &got);
    return FinishInCall(record, error, got, done);
}

BOOL SerialPort::Write(const void* buffer, DWORD len, DWORD* done, OVERLAPPED* record)
{
    DWORD put = 0;
    const DWORD error = WriteTty(static_cast<const BYTE*>(buffer), len, &put);
    return FinishInCall(record, error, put, done);
}

DWORD SerialPort::ReadTty(BYTE* buffer, DWORD len, DWORD* got)
{
    COMMTIMEOUTS t;
    {
        std::lock_guard<std::mutex> guard(SettingsMutex());
        t = timeouts_;
    }
    // MAXDWORD between bytes means: take what is there, waiting for a first
    // byte only when the multiplier is MAXDWORD too and a constant is given.
    const bool firstByteOnly = t.ReadIntervalTimeout == MAXDWORD &&
        t.ReadTotalTimeoutMultiplier == MAXDWORD && t.ReadTotalTimeoutConstant > 0;
    const bool noWait = t.ReadIntervalTimeout == MAXDWORD && !firstByteOnly &&
        t.ReadTotalTimeoutConstant == 0 &&
        (t.ReadTotalTimeoutMultiplier == 0 || t.ReadTotalTimeoutMultiplier == MAXDWORD);
    const unsigned long long total = firstByteOnly
        ? t.ReadTotalTimeoutConstant
        : 1ull * t.ReadTotalTimeoutMultiplier * len + t.ReadTotalTimeoutConstant;
    const Clock::time_point deadline = After(total);
    const bool bounded = noWait || total > 0;
    const int interval = t.ReadIntervalTimeout == 0 || t.ReadIntervalTimeout == MAXDWORD
        ? -1
        : static_cast<int>(std::min<DWORD>(t.ReadIntervalTimeout, 1u << 30));
    *got = 0;
    while (*got < len) {
        const ssize_t n = ::read(tty_.Get(), buffer + *got, len - *got);
        if (n > 0) {
            *got += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return *got > 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
        // Nothing more now: a read that takes what is there, or that had its
        // first byte with the first-byte time-out, ends here.
        if (noWait || (firstByteOnly && *got > 0)) break;
        int ms = MsLeft(bounded ? &deadline : nullptr);
        if (*got > 0 && interval >= 0) ms = ms < 0 ? interval : std::min(ms, interval);
        if (ms == 0 || !Await(tty_.Get(), POLLIN, ms)) break;
    }
    return ERROR_SUCCESS;
}

DWORD SerialPort::WriteTty(const BYTE* buffer, DWORD len, DWORD* put)
{
    COMMTIMEOUTS t;
    {
        std::lock_guard<std::mutex> guard(SettingsMutex());
        t = timeouts_;
    }
    const unsigned long long total =
        1ull * t.WriteTotalTimeoutMultiplier * len + t.WriteTotalTimeoutConstant;
    const Clock::time_point deadline = After(total);
    *put = 0;
    while (*put < len) {
        const ssize_t n = ::write(tty_.Get(), buffer + *put, len - *put);
        if (n > 0) {
            *put += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return ErrorFromErrno(errno);
        // A write that runs out of time ends with what went out.
        const int ms = MsLeft(total > 0 ? &deadline : nullptr);
        if (ms == 0 || !Await(tty_.Get(), POLLOUT, ms)) break;
    }
    return ERROR_SUCCESS;
}

BOOL SerialPort::SetTimeouts(const COMMTIMEOUTS& timeouts)
{
    if (timeouts.ReadIntervalTimeout == MAXDWORD &&
        timeouts.ReadTotalTimeoutMultiplier == MAXDWORD &&
        timeouts.ReadTotalTimeoutConstant == MAXDWORD)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(SettingsMutex());
    timeouts_ = timeouts;
    return TRUE;
}

BOOL SerialPort::GetState(DCB* dcb)
{
    termios tty{};
    if (tcgetattr(tty_.Get(), &tty) != 0) return Fail(ErrorFromErrno(errno));
    {
        std::lock_guard<std::mutex> guard(SettingsMutex());
        *dcb = kept_;
    }
    TakeFrame(tty, dcb);
    dcb->DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL SerialPort::SetState(const DCB& dcb)
{
    speed_t speed = 0;
    if (!SpeedOf(dcb.BaudRate, &speed) || !ValidFrame(dcb)) return Fail(ERROR_INVALID_PARAMETER);
    termios tty{};
    if (tcgetattr(tty_.Get(), &tty) != 0) return Fail(ErrorFromErrno(errno));
    PutFrame(dcb, &tty);
    if (cfsetspeed(&tty, speed) != 0 || tcsetattr(tty_.Get(), TCSANOW, &tty) != 0)
        return Fail(ErrorFromErrno(errno));
    std::lock_guard<std::mutex> guard(SettingsMutex());
    kept_ = dcb;
    return TRUE;
}

bool SerialPort::Settings(const std::string& name, DCB* dcb, DWORD* mask)
{
    std::shared_ptr<SerialPort> port;
    {
        Ports& ports = ThePorts();
        std::lock_guard<std::mutex> guard(ports.mutex);
        auto it = ports.open.find(PortKey(name));
        if (it != ports.open.end()) port = it->second.lock();
    }
    if (!port || !port->GetState(dcb)) return false;
    std::lock_guard<std::mutex> guard(SettingsMutex());
    *mask = port->mask_;
    return true;
}

BOOL SerialPort::SetMask(DWORD mask)
{
    constexpr DWORD kKnownEvents = 0x1FFF;
    if (mask & ~kKnownEvents) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(SettingsMutex());
    mask_ = mask;
    return TRUE;
}

}  // namespace w32

namespace {

// The port of a handle, or null with the error for a handle that is none:
// ERROR_NOT_SUPPORTED for another kind of file, ERROR_INVALID_HANDLE else.
std::shared_ptr<w32::SerialPort> PortOf(HANDLE handle)
{
    auto object = w32::HandleTable::Lookup(handle);
    if (!object) return nullptr;
    if (auto port = std::dynamic_pointer_cast<w32::SerialPort>(object)) return port;
    w32::Fail(w32::IsFile(*object) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
    return nullptr;
}

}  // namespace

BOOL WINAPI SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts)
{
    auto port = PortOf(hFile);
    if (!port) return FALSE;
    if (!lpCommTimeouts) return w32::Fail(ERROR_INVALID_PARAMETER);
    return port->SetTimeouts(*lpCommTimeouts);
}

BOOL WINAPI GetCommState(HANDLE hFile, LPDCB lpDCB)
{
    if (w32::InjectedFailure(w32sim::Call::kGetCommState)) return FALSE;
    auto port = PortOf(hFile);
    if (!port) return FALSE;
    if (!lpDCB) return w32::Fail(ERROR_INVALID_PARAMETER);
    return port->GetState(lpDCB);
}

BOOL WINAPI SetCommState(HANDLE hFile, LPDCB lpDCB)
{
    auto port = PortOf(hFile);
    if (!port) return FALSE;
    if (!lpDCB) return w32::Fail(ERROR_INVALID_PARAMETER);
    return port->SetState(*lpDCB);
}

BOOL WINAPI SetCommMask(HANDLE hFile, DWORD dwEvtMask)
{
    auto port = PortOf(hFile);
    if (!port) return FALSE;
    return port->SetMask(dwEvtMask);
}

namespace w32sim {

void MapSerialPort(const std::string& name, const std::string& ttyPath)
{
    w32::SerialPort::Map(name, ttyPath);
}

bool SerialPortSettings(const std::string& name, DCB* dcb, DWORD* mask)
{
    return w32::SerialPort::Settings(name, dcb, mask);
}

}  // namespace w32sim
