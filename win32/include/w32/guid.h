#ifndef QX_W32_GUID_H
#define QX_W32_GUID_H

#include <w32/types.h>

#include <string.h>

// A class identifier, laid out as on the platform: a 32-bit and two 16-bit
// little-endian fields, then eight bytes. Interface and COM class
// identifiers are the same record.
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID, *LPGUID;
typedef const GUID* LPCGUID;
typedef GUID IID;
typedef GUID CLSID;

#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline int IsEqualGUID(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
#endif

#endif
