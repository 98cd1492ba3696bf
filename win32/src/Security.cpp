#include "HandleTable.h"
#include "LastError.h"
#include "PipeEnd.h"
#include "TokenObject.h"
#include "UserSid.h"

#include <aclapi.h>
#include <windows.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A handle value that no handle of the table has: the process's own.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// What GetSecurityInfo hands out: a descriptor and the owner it points to, in
// one block for LocalFree.
struct OwnerDescriptor {
    SECURITY_DESCRIPTOR descriptor;
    alignas(DWORD) BYTE owner[64];
};

}  // namespace

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                         DWORD dwRevision)
{
    if (!pSecurityDescriptor) return w32::Fail(ERROR_INVALID_PARAMETER);
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) return w32::Fail(ERROR_UNKNOWN_REVISION);
    auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    *descriptor = SECURITY_DESCRIPTOR{};
    descriptor->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                      BOOL bDaclPresent, PACL pDacl, BOOL bDaclDefaulted)
{
    if (!pSecurityDescriptor) return w32::Fail(ERROR_INVALID_PARAMETER);
    auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (descriptor->Revision != SECURITY_DESCRIPTOR_REVISION)
        return w32::Fail(ERROR_UNKNOWN_REVISION);
    descriptor->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    descriptor->Dacl = nullptr;
    if (bDaclPresent) {
        descriptor->Control |= SE_DACL_PRESENT;
        if (bDaclDefaulted) descriptor->Control |= SE_DACL_DEFAULTED;
        descriptor->Dacl = pDacl;
    }
    return TRUE;
}

HANDLE WINAPI GetCurrentProcess(void) { return kCurrentProcess; }

HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD, PHANDLE TokenHandle)
{
    if (ProcessHandle != kCurrentProcess) return w32::Fail(ERROR_INVALID_HANDLE);
    if (!TokenHandle) return w32::Fail(ERROR_INVALID_PARAMETER);
    try {
        *TokenHandle = w32::HandleTable::Insert(std::make_shared<w32::TokenObject>(geteuid()));
        return TRUE;
    } catch (const std::bad_alloc&) {
        return w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                PDWORD ReturnLength)
{
    auto token = w32::HandleTable::LookupAs<w32::TokenObject>(TokenHandle);
    if (!token) return FALSE;
    if (!ReturnLength) return w32::Fail(ERROR_INVALID_PARAMETER);
    if (TokenInformationClass != TokenUser && TokenInformationClass != TokenOwner)
        return w32::Fail(ERROR_NOT_SUPPORTED);
    // The record, then the SID it points to.
    const std::size_t head =
        TokenInformationClass == TokenUser ? sizeof(TOKEN_USER) : sizeof(TOKEN_OWNER);
    w32::UserSid sid(token->User());
    *ReturnLength = static_cast<DWORD>(head + sid.Size());
    if (!TokenInformation || TokenInformationLength < *ReturnLength)
        return w32::Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* bytes = static_cast<BYTE*>(TokenInformation);
    std::memcpy(bytes + head, sid.Get(), sid.Size());
    if (TokenInformationClass == TokenUser) {
        auto* user = static_cast<TOKEN_USER*>(TokenInformation);
        user->User.Sid = bytes + head;
        user->User.Attributes = 0;
    } else {
        static_cast<TOKEN_OWNER*>(TokenInformation)->Owner = bytes + head;
    }
    return TRUE;
}

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2)
{
    const std::size_t length = w32::UserSid::LengthOf(pSid1);
    const bool equal = length > 0 && length == w32::UserSid::LengthOf(pSid2) &&
                       std::memcmp(pSid1, pSid2, length) == 0;
    SetLastError(ERROR_SUCCESS);
    return equal ? TRUE : FALSE;
}

BOOL WINAPI IsWellKnownSid(PSID pSid, WELL_KNOWN_SID_TYPE WellKnownSidType)
{
    // S-1-5-18 and S-1-5-32-544.
    static const BYTE kLocalSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    static const BYTE kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    const BYTE* known = nullptr;
    std::size_t size = 0;
    if (WellKnownSidType == WinLocalSystemSid) {
        known = kLocalSystem;
        size = sizeof(kLocalSystem);
    } else if (WellKnownSidType == WinBuiltinAdministratorsSid) {
        known = kAdministrators;
        size = sizeof(kAdministrators);
    }
    return known && w32::UserSid::LengthOf(pSid) == size && std::memcmp(pSid, known, size) == 0;
}

DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType,
                             SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                             PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                             PSECURITY_DESCRIPTOR* ppSecurityDescriptor)
{
    auto object = w32::HandleTable::Lookup(handle);
    if (!object) return ERROR_INVALID_HANDLE;
    if (ObjectType != SE_KERNEL_OBJECT && ObjectType != SE_FILE_OBJECT)
        return ERROR_INVALID_PARAMETER;
    if (!ppSecurityDescriptor && (ppsidOwner || ppsidGroup || ppDacl || ppSacl))
        return ERROR_INVALID_PARAMETER;
    auto pipe = std::dynamic_pointer_cast<w32::PipeEnd>(object);
    if (!pipe || (SecurityInfo & ~DWORD(OWNER_SECURITY_INFORMATION)) != 0)
        return ERROR_NOT_SUPPORTED;
    if (!ppSecurityDescriptor) return ERROR_SUCCESS;

    auto* block = static_cast<OwnerDescriptor*>(std::calloc(1, sizeof(OwnerDescriptor)));
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    block->descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
    PSID owner = nullptr;
    if (SecurityInfo & OWNER_SECURITY_INFORMATION) {
        w32::UserSid sid(pipe->Owner());
        std::memcpy(block->owner, sid.Get(), sid.Size());
        owner = block->owner;
        block->descriptor.Owner = owner;
    }
    if (ppsidOwner) *ppsidOwner = owner;
    if (ppsidGroup) *ppsidGroup = nullptr;
    if (ppDacl) *ppDacl = nullptr;
    if (ppSacl) *ppSacl = nullptr;
    *ppSecurityDescriptor = &block->descriptor;
    return ERROR_SUCCESS;
}
