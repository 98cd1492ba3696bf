#ifndef QX_W32_USER_H
#define QX_W32_USER_H

#include <w32/com.h>

#ifdef __cplusplus
extern "C" {
#endif

// printf into lpOut, at most 1024 characters and the terminating null, with
// the platform's wide conventions: "%s" takes a wide string and "%S" (or
// "%hs") a narrow one. Returns the characters written.
int WINAPIV wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...);

#ifdef __cplusplus
}
#endif

#endif
