#ifndef QX_W32_GUID_H
#define QX_W32_GUID_H

#include <w32/types.h>

#include <string.h>

// A class identifier, laid out as on the platform.
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID, *LPGUID;
typedef const GUID* LPCGUID;

#ifdef __cplusplus
inline int IsEqualGUID(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
#endif

#endif
