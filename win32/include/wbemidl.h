#ifndef QX_W32_HEADER_WBEMIDL_H
#define QX_W32_HEADER_WBEMIDL_H

#include <w32/wbem.h>

#endif
