#ifndef QX_W32_HEADER_WINSOCK2_H
#define QX_W32_HEADER_WINSOCK2_H

// Socket address types, as the IP helper functions use them.
#include <w32/netaddr.h>

#endif
