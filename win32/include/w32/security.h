#ifndef QX_W32_SECURITY_H
#define QX_W32_SECURITY_H

#include <w32/types.h>

#define SECURITY_DESCRIPTOR_REVISION 1
#define ACL_REVISION 2

typedef WORD SECURITY_DESCRIPTOR_CONTROL;
#define SE_DACL_PRESENT ((SECURITY_DESCRIPTOR_CONTROL)0x0004)
#define SE_DACL_DEFAULTED ((SECURITY_DESCRIPTOR_CONTROL)0x0008)

typedef void* PSID;

// A security identifier: revision 1, the authority (6 bytes, most
// significant first) and SubAuthorityCount 32-bit sub-authorities, as
// S-1-<authority>-<sub>-<sub>... writes it. Users of this system are
// S-1-5-21-0-0-0-<uid>, root is the local system account S-1-5-18.
typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY;

typedef struct _SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
} SID;

typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES;

// Followed in the caller's buffer by the SID they point to.
typedef struct _TOKEN_USER {
    SID_AND_ATTRIBUTES User;
} TOKEN_USER;
typedef struct _TOKEN_OWNER {
    PSID Owner;
} TOKEN_OWNER;

typedef enum _TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenOwner = 4,
} TOKEN_INFORMATION_CLASS;

typedef enum _WELL_KNOWN_SID_TYPE {
    WinLocalSystemSid = 22,
    WinBuiltinAdministratorsSid = 26,
} WELL_KNOWN_SID_TYPE;

typedef DWORD SECURITY_INFORMATION;
#define OWNER_SECURITY_INFORMATION 0x00000001L

#define TOKEN_QUERY 0x0008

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

// The token of this process: ProcessHandle must be GetCurrentProcess() (no
// other process has a handle here), else ERROR_INVALID_HANDLE. The token is a
// handle to close with CloseHandle.
BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// TokenUser and TokenOwner (the same SID here: the process's user);
// ERROR_INSUFFICIENT_BUFFER with the size needed in *ReturnLength when the
// buffer is short or null; any other class ERROR_NOT_SUPPORTED.
BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                PDWORD ReturnLength);
BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2);
// Knows the SID types declared above; FALSE for any other.
BOOL WINAPI IsWellKnownSid(PSID pSid, WELL_KNOWN_SID_TYPE WellKnownSidType);

#ifdef __cplusplus
}
#endif

#endif
