#include <aclapi.h>
#include <windows.h>

#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Security, DescriptorKeepsTheDaclAsSet)
{
    SECURITY_DESCRIPTOR sd;
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_EQ(sd.Control, 0);
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    EXPECT_EQ(sd.Control, SE_DACL_PRESENT);
    EXPECT_EQ(sd.Dacl, nullptr);
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, FALSE, nullptr, TRUE));
    EXPECT_EQ(sd.Control, 0);
}

// A user's SID: root is the local system account, any other an account.
TEST(Security, TheTokenUserIsTheEffectiveUsersSid)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<BYTE> buffer(64);
    DWORD needed = 0;
    ASSERT_TRUE(
        GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &needed));
    CloseHandle(token);
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* sid = static_cast<const BYTE*>(user);
    EXPECT_EQ(IsWellKnownSid(user, WinLocalSystemSid), geteuid() == 0);
    if (geteuid() != 0) {
        const DWORD uid = geteuid();
        const std::vector<BYTE> expected = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, BYTE(uid), BYTE(uid >> 8),
                                            BYTE(uid >> 16), BYTE(uid >> 24)};
        EXPECT_EQ(std::vector<BYTE>(sid, sid + expected.size()), expected);
    }
}

// Only a pipe's owner is known here; anything else is refused, not invented.
TEST(Security, GetSecurityInfoKnowsPipeOwnersAlone)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    EXPECT_EQ(GetSecurityInfo(event, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &security),
              DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(GetSecurityInfo(event, SE_UNKNOWN_OBJECT_TYPE, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &security),
              DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetSecurityInfo(event, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, nullptr),
              DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(security, nullptr);
    CloseHandle(event);
}

}  // namespace
