#ifndef QX_W32_HEADER_OLEAUTO_H
#define QX_W32_HEADER_OLEAUTO_H

#include <w32/oleauto.h>

#endif
