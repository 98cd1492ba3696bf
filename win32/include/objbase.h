#ifndef QX_W32_HEADER_OBJBASE_H
#define QX_W32_HEADER_OBJBASE_H

#include <w32/com.h>

#endif
