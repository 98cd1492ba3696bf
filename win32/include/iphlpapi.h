#ifndef QX_W32_HEADER_IPHLPAPI_H
#define QX_W32_HEADER_IPHLPAPI_H

// The IP helper functions and their records (neighbour rows included).
#include <w32/iphlpapi.h>

#endif
