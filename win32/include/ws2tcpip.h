#ifndef QX_W32_HEADER_WS2TCPIP_H
#define QX_W32_HEADER_WS2TCPIP_H

// Socket address types, as the IP helper functions use them.
#include <w32/netaddr.h>

#endif
