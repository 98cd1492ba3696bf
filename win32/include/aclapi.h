#ifndef QX_W32_HEADER_ACLAPI_H
#define QX_W32_HEADER_ACLAPI_H

// The security of objects reached through their handles.
#include <windows.h>
#include <w32/aclapi.h>

#endif
