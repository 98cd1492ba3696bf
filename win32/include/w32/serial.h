#ifndef QX_W32_SERIAL_H
#define QX_W32_SERIAL_H

// Serial ports. A port is opened with CreateFileA by the name it was given
// (w32sim::MapSerialPort), always exclusively: a second open of an open port
// fails with ERROR_ACCESS_DENIED. Its settings live in the terminal settings
// of the tty behind it where they have a counterpart there.
#include <w32/types.h>

// Read and write time-outs in milliseconds. ReadIntervalTimeout = MAXDWORD
// with both read totals 0 makes a read return at once with what has been
// received; with ReadTotalTimeoutMultiplier = MAXDWORD too and a constant
// between 0 and MAXDWORD, a read waits up to the constant for a first byte.
// Otherwise a read waits for all its bytes, at most multiplier * bytes +
// constant ms in all (no limit when both are 0) and at most
// ReadIntervalTimeout ms (0: no limit) between two bytes. A write takes at
// most its multiplier * bytes + constant ms (no limit when both are 0).
typedef struct _COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

// A port's settings. BaudRate, ByteSize, Parity, StopBits, fParity (input
// parity checking), fOutxCtsFlow (hardware flow control), fOutX, fInX,
// XonChar and XoffChar are the tty's own; the other members have no
// counterpart on a tty and are kept with the handle, so that GetCommState
// returns them as SetCommState took them.
typedef struct _DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
} DCB, *LPDCB;

#define CBR_9600 9600u
#define CBR_19200 19200u
#define CBR_38400 38400u
#define CBR_57600 57600u
#define CBR_115200 115200u

#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4

#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

#define DTR_CONTROL_DISABLE 0x00
#define DTR_CONTROL_ENABLE 0x01
#define DTR_CONTROL_HANDSHAKE 0x02

#define RTS_CONTROL_DISABLE 0x00
#define RTS_CONTROL_ENABLE 0x01
#define RTS_CONTROL_HANDSHAKE 0x02
#define RTS_CONTROL_TOGGLE 0x03

#define EV_RXCHAR 0x0001u
#define EV_RXFLAG 0x0002u
#define EV_TXEMPTY 0x0004u
#define EV_CTS 0x0008u
#define EV_DSR 0x0010u
#define EV_RLSD 0x0020u
#define EV_BREAK 0x0040u
#define EV_ERR 0x0080u
#define EV_RING 0x0100u

#ifdef __cplusplus
extern "C" {
#endif

// Each of these fails with ERROR_NOT_SUPPORTED on a file that is not a serial
// port (a pipe, a device) and with ERROR_INVALID_HANDLE on a handle that is
// not a file. A setting the tty cannot take (an unknown rate, a byte size
// outside 5..8, an unknown parity or stop-bit value) is ERROR_INVALID_PARAMETER.
BOOL WINAPI SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL WINAPI GetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL WINAPI SetCommState(HANDLE hFile, LPDCB lpDCB);
// Keeps the events a wait on the port would report; nothing here waits.
BOOL WINAPI SetCommMask(HANDLE hFile, DWORD dwEvtMask);

#ifdef __cplusplus
}
#endif

#endif
