#ifndef QX_XP_IXPDRIVER_H
#define QX_XP_IXPDRIVER_H

#include "xp/IInterface.h"
#include "xp/QxStatus.h"

#include <atomic>
#include <cstdint>
#include <string>

// A handle on one device: a device interface of a driver, found by its class
// and index or opened by its path, or a serial port. Every open closes what
// was open before, so one object can be opened again and again. An object is
// used by one thread at a time; only the cancel flag of an overlapped IoCtl
// is shared with another thread.
class IXpDriver : public IInterface {
public:
    // Opens the serial port path exclusively at 115200 baud, 8 data bits, no
    // parity, one stop bit; reads return at once with what has arrived.
    virtual QxStatus OpenSerial(const char* path) = 0;
    // Opens the index-th present interface of the object's class. With a
    // prefix, the device's friendly name must begin with it. pathOut, when
    // given, receives the device's path before the open is tried.
    virtual QxStatus OpenByIndex(int index, bool overlapped, bool shared,
                                 const char* friendlyNamePrefix, std::string* pathOut) = 0;
    virtual void Close() = 0;
    // Sends one I/O control request. *outLen holds out's capacity on entry
    // and the bytes returned after a success. driverStatus, when given,
    // receives the driver's own status when it fails the request with one
    // (else 0). cancel, when given, ends an overlapped request once another
    // thread sets it.
    virtual QxStatus IoCtl(unsigned code, const void* in, int inLen, void* out, int* outLen,
                           unsigned* driverStatus, const std::atomic<bool>* cancel) = 0;
    // Do nothing; QXAPI_E_NOT_SUPPORTED.
    virtual QxStatus ReservedA(uint32_t, uint32_t) = 0;
    virtual QxStatus ReservedB(uint32_t, uint32_t) = 0;
    // A new object on the same path, opened anew with a handle of its own;
    // the caller owns it.
    virtual IXpDriver* Clone(bool overlapped) = 0;
    // Reads at most len bytes; *read receives how many came.
    virtual QxStatus Read(void* buf, int len, int* read) = 0;
    // Writes all len bytes.
    virtual QxStatus Write(const void* buf, int len) = 0;
    // Opens path (at most 255 characters) with shared read and write access.
    virtual QxStatus OpenByPath(const char* path, bool overlapped) = 0;
    // The path of the last open into buf, which holds 256 characters; the
    // rest of buf is zeroed.
    virtual void GetPath(char* buf) = 0;
};

#endif
