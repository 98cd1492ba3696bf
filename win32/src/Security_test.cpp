#include <windows.h>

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

}  // namespace
