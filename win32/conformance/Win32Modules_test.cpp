// Module handles had by name, as the platform layer asks for the calls that
// came after the oldest system it runs on.
#include <windows.h>

#include <gtest/gtest.h>

// kernel32 is loaded in every process: its handle is had by name without a
// load to undo, and finds the calls looked up at run time.
TEST(Win32Module, Kernel32IsLoadedInEveryProcess)
{
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(kernel, nullptr) << GetLastError();
    EXPECT_EQ(GetModuleHandleA("KERNEL32"), kernel) << "any case, \".dll\" left off";
    EXPECT_NE(GetProcAddress(kernel, "GetNamedPipeClientProcessId"), nullptr);
    // A load of it gives the same handle, and its free leaves it loaded.
    const HMODULE loaded = LoadLibraryA("kernel32.dll");
    EXPECT_EQ(loaded, kernel);
    EXPECT_TRUE(FreeLibrary(loaded));
    EXPECT_EQ(GetModuleHandleA("kernel32.dll"), kernel);
    EXPECT_NE(GetProcAddress(kernel, "GetNamedPipeClientProcessId"), nullptr);
}

// A module that the program does not import has a handle only while it is
// loaded: from its first load until the free of its last.
TEST(Win32Module, OnlyALoadedModuleHasAHandle)
{
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleHandleA("qx-no-such-module.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    // Known, but not loaded yet.
    SetLastError(ERROR_SUCCESS);
    ASSERT_EQ(GetModuleHandleA("iphlpapi.dll"), nullptr) << "loaded before its first load";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    const HMODULE loaded = LoadLibraryA("IPHLPAPI.DLL");
    ASSERT_NE(loaded, nullptr) << GetLastError();
    EXPECT_EQ(GetModuleHandleA("iphlpapi.dll"), loaded);
    // A second load holds it past the first one's free.
    EXPECT_EQ(LoadLibraryA("iphlpapi"), loaded);
    EXPECT_TRUE(FreeLibrary(loaded));
    EXPECT_EQ(GetModuleHandleA("iphlpapi.dll"), loaded) << "one load left";
    EXPECT_TRUE(FreeLibrary(loaded));
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleHandleA("iphlpapi.dll"), nullptr) << "every load freed";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr) << "the program's own";
}
