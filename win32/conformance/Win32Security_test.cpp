// The process's token and security identifiers, as the pipe connection's
// check of a server's user relies on them.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A SID written out: revision 1, the count of sub-authorities, the 6-byte
// authority (most significant first), then each sub-authority, least
// significant byte first.
std::vector<BYTE> Sid(BYTE authority, std::vector<DWORD> subs)
{
    std::vector<BYTE> bytes = {1, BYTE(subs.size()), 0, 0, 0, 0, 0, authority};
    for (DWORD sub : subs)
        for (int i = 0; i < 4; ++i) bytes.push_back(BYTE(sub >> (8 * i)));
    return bytes;
}

TEST(Win32Security, ATokenGivesItsUserAndDefaultOwnerWithTheSizeTheyNeed)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    for (const TOKEN_INFORMATION_CLASS what : {TokenUser, TokenOwner}) {
        SCOPED_TRACE(what);
        DWORD needed = 0;
        EXPECT_FALSE(GetTokenInformation(token, what, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        ASSERT_GT(needed, DWORD(sizeof(TOKEN_USER)));
        std::vector<BYTE> buffer(needed);
        DWORD again = 0;
        EXPECT_FALSE(GetTokenInformation(token, what, buffer.data(), needed - 1, &again));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(again, needed);
        ASSERT_TRUE(GetTokenInformation(token, what, buffer.data(), needed, &again));
        const PSID sid = what == TokenUser
                             ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                             : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        // The SID lies in the caller's buffer, behind the record.
        EXPECT_GE(static_cast<BYTE*>(sid), buffer.data() + sizeof(PSID));
        EXPECT_LT(static_cast<BYTE*>(sid), buffer.data() + needed);
        EXPECT_TRUE(EqualSid(sid, sid));
    }
    EXPECT_TRUE(CloseHandle(token));

    HANDLE none = nullptr;
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x12340), TOKEN_QUERY, &none));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Win32Security, WellKnownSidsAreTheirOwnAlone)
{
    std::vector<BYTE> system = Sid(5, {18});
    std::vector<BYTE> localService = Sid(5, {19});
    std::vector<BYTE> administrators = Sid(5, {32, 544});
    std::vector<BYTE> users = Sid(5, {32, 545});
    std::vector<BYTE> account = Sid(5, {21, 1, 2, 3, 500});
    EXPECT_TRUE(IsWellKnownSid(system.data(), WinLocalSystemSid));
    EXPECT_TRUE(IsWellKnownSid(administrators.data(), WinBuiltinAdministratorsSid));
    for (std::vector<BYTE>* other : {&localService, &users, &account, &administrators}) {
        EXPECT_FALSE(IsWellKnownSid(other->data(), WinLocalSystemSid));
    }
    for (std::vector<BYTE>* other : {&localService, &users, &account, &system}) {
        EXPECT_FALSE(IsWellKnownSid(other->data(), WinBuiltinAdministratorsSid));
    }
    std::vector<BYTE> copy = system;
    EXPECT_TRUE(EqualSid(system.data(), copy.data()));
    EXPECT_FALSE(EqualSid(system.data(), localService.data()));
    EXPECT_FALSE(EqualSid(administrators.data(), users.data()));
}

}  // namespace
