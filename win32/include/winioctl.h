#ifndef QX_W32_WINIOCTL_H
#define QX_W32_WINIOCTL_H

// How an I/O control code is made of its parts: the device type in the high
// 16 bits, then the access the request needs, the function number and the
// way its buffers are passed.
#define CTL_CODE(DeviceType, Function, Method, Access)                                             \
    (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

#endif
