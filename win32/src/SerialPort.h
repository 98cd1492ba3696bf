#ifndef QX_W32_SERIALPORT_H
#define QX_W32_SERIALPORT_H

#include "FileObject.h"
#include "UniqueFd.h"

#include <string>

namespace w32 {

// A serial port on a tty. Transfers complete within the call, bounded by the
// port's time-outs; a record given to them is filled and its event set as
// well. The settings that a tty has live in its terminal settings; the rest
// of the DCB is kept here.
class SerialPort : public FileObject {
public:
    SerialPort(std::string name, UniqueFd tty);
    ~SerialPort() override;

    // Opens the port mapped to path for CreateFileA, exclusively: a new handle,
    // or INVALID_HANDLE_VALUE with the last error set (ERROR_ACCESS_DENIED when
    // the port is open already, ERROR_FILE_NOT_FOUND when no port has that
    // name).
    static HANDLE Open(const char* path);

    BOOL Read(void* buffer, DWORD len, DWORD* done, OVERLAPPED* record) override;
    BOOL Write(const void* buffer, DWORD len, DWORD* done, OVERLAPPED* record) override;
    void Cancel(std::thread::id) override { }
    void HandleClosed() override;

    BOOL SetTimeouts(const COMMTIMEOUTS& timeouts);
    BOOL GetState(DCB* dcb);
    BOOL SetState(const DCB& dcb);
    BOOL SetMask(DWORD mask);

    // w32sim::MapSerialPort.
    static void Map(const std::string& name, const std::string& ttyPath);
    // w32sim::SerialPortSettings.
    static bool Settings(const std::string& name, DCB* dcb, DWORD* mask);

private:
    // How long a read may wait: for its first byte and between two bytes
    // (-1: no limit), and in all. Returns the error of a failed read, else
    // ERROR_SUCCESS with *got bytes.
    DWORD ReadTty(BYTE* buffer, DWORD len, DWORD* got);
    DWORD WriteTty(const BYTE* buffer, DWORD len, DWORD* put);

    const std::string name_;
    UniqueFd tty_;
    COMMTIMEOUTS timeouts_{};
    DCB kept_{};  // the members without a tty counterpart
    DWORD mask_ = 0;
};

}  // namespace w32

#endif
