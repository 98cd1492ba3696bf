#ifndef QX_W32_SECURITY_H
#define QX_W32_SECURITY_H

#include <w32/types.h>

#define SECURITY_DESCRIPTOR_REVISION 1
#define ACL_REVISION 2

typedef WORD SECURITY_DESCRIPTOR_CONTROL;
#define SE_DACL_PRESENT ((SECURITY_DESCRIPTOR_CONTROL)0x0004)
#define SE_DACL_DEFAULTED ((SECURITY_DESCRIPTOR_CONTROL)0x0008)

typedef void* PSID;

typedef struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
} ACL, *PACL;

// An absolute security descriptor: the stand-in keeps what it is given and
// lets the objects that receive it decide what it means.
typedef struct _SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
} SECURITY_DESCRIPTOR, *PISECURITY_DESCRIPTOR;

typedef void* PSECURITY_DESCRIPTOR;

#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))

#ifdef __cplusplus
extern "C" {
#endif

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                         DWORD dwRevision);
BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                      BOOL bDaclPresent, PACL pDacl, BOOL bDaclDefaulted);

#ifdef __cplusplus
}
#endif

#endif
