#ifndef QX_W32_ACLAPI_H
#define QX_W32_ACLAPI_H

#include <w32/security.h>

typedef enum _SE_OBJECT_TYPE {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT = 1,
    SE_KERNEL_OBJECT = 6,
} SE_OBJECT_TYPE;

#ifdef __cplusplus
extern "C" {
#endif

// The security of the object of a handle. Here only pipe ends have any, and
// only their owner (OWNER_SECURITY_INFORMATION): the user who made the pipe,
// the server's user for a client end. The descriptor holding the owner goes
// to *ppSecurityDescriptor, to be freed with LocalFree. Returns 0 or the
// error: ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (an object type other
// than SE_KERNEL_OBJECT or SE_FILE_OBJECT, or no descriptor to return the
// owner in), ERROR_NOT_SUPPORTED (another object, or other information).
DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType,
                             SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                             PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                             PSECURITY_DESCRIPTOR* ppSecurityDescriptor);

#ifdef __cplusplus
}
#endif

#endif
