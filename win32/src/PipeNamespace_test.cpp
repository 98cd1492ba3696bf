#include "PipeNamespace.h"

#include "testing/PipeTestDirectory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(PipeNamespace, OnlyPipePathsWithANameAreInTheNamespace)
{
    std::string name;
    EXPECT_TRUE(w32::PipeNameFromPath("\\\\.\\pipe\\Service", &name));
    EXPECT_EQ(name, "Service");
    EXPECT_TRUE(w32::PipeNameFromPath("\\\\.\\PIPE\\x", &name));
    EXPECT_EQ(name, "x");
    EXPECT_FALSE(w32::PipeNameFromPath("\\\\.\\pipe\\", &name));
    EXPECT_FALSE(w32::PipeNameFromPath("\\\\.\\pipes\\x", &name));
    EXPECT_FALSE(w32::PipeNameFromPath("C:\\file", &name));
    EXPECT_FALSE(w32::PipeNameFromPath(nullptr, &name));
}

TEST(PipeNamespace, SafeShortNamesAreKeptAndEveryOtherIsHashed)
{
    const std::string longest(64, 'a');
    struct Case {
        std::string name;
        std::string file;
    } cases[] = {
        {"QxEvents_12", "qxevents_12"},
        {"a.b-c", "a.b-c"},
        {longest, longest},
        // FNV-1a 64 of the folded bytes.
        {"a", "a"},
        {"..", "~07da1a07b4a03f2d"},
        {"../../etc/passwd", "~2bef2c0bbbdefdfa"},
    };
    for (const Case& c : cases) EXPECT_EQ(w32::PipeSocketFileName(c.name), c.file) << c.name;

    for (std::string name : {longest + "a", std::string("a/b"), std::string("a b"),
                             std::string(".hidden"), std::string("x\\y"), std::string("~x")}) {
        const std::string file = w32::PipeSocketFileName(name);
        EXPECT_EQ(file.size(), 17u) << name;
        EXPECT_EQ(file[0], '~') << name;
        EXPECT_EQ(file.find('/'), std::string::npos) << name;
    }
    EXPECT_EQ(w32::PipeSocketFileName("A B"), w32::PipeSocketFileName("a b"));
    EXPECT_NE(w32::PipeSocketFileName("a b"), w32::PipeSocketFileName("a c"));
}

TEST(PipeNamespace, ALinkInPlaceOfTheDirectoryIsRefused)
{
    PipeTestDirectory real;
    const std::string link = real.Directory() + "-link";
    ASSERT_EQ(symlink(real.Directory().c_str(), link.c_str()), 0);
    // However the path is spelt, the link is not followed.
    for (const std::string& spelling : {link, link + "/", link + "//", link + "/.", link + "/./"}) {
        setenv(w32::kPipeDirVariable, spelling.c_str(), 1);
        w32::PipeDirectory directory;
        EXPECT_EQ(directory.Open(), DWORD(ERROR_ACCESS_DENIED)) << spelling;
    }
    // The directory itself, spelt with a slash at the end, is fine.
    setenv(w32::kPipeDirVariable, (real.Directory() + "/").c_str(), 1);
    w32::PipeDirectory direct;
    EXPECT_EQ(direct.Open(), DWORD(ERROR_SUCCESS));

    setenv(w32::kPipeDirVariable, link.c_str(), 1);
    const std::string path = PipeTestDirectory::PathOf("linked");
    EXPECT_EQ(CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    unlink(link.c_str());
}

TEST(PipeNamespace, ADirectoryOfAnotherUserIsRefused)
{
    PipeTestDirectory test;
    const uid_t other = geteuid() == 0 ? 65534 : 0;
    if (chown(test.Directory().c_str(), other, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give a directory to another user here";
    w32::PipeDirectory directory;
    EXPECT_EQ(directory.Open(), DWORD(ERROR_ACCESS_DENIED));
}

TEST(PipeNamespace, TheDefaultDirectoryIsMadePrivate)
{
    unsetenv(w32::kPipeDirVariable);
    w32::PipeDirectory directory;
    ASSERT_EQ(directory.Open(), DWORD(ERROR_SUCCESS));
    struct stat info {};
    const std::string path = "/tmp/qx-pipes-" + std::to_string(geteuid());
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
}

TEST(PipeNamespace, ALongDirectoryStillReachesItsSockets)
{
    PipeTestDirectory test;
    std::string deep = test.Directory();
    while (deep.size() < 150) deep += "/long-directory-name";
    std::filesystem::create_directories(deep);
    chmod(deep.c_str(), 0700);
    setenv(w32::kPipeDirVariable, deep.c_str(), 1);

    const std::string path = PipeTestDirectory::PathOf(test.UniqueName("deep"));
    HANDLE server = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE client =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(client);
    CloseHandle(server);
}

}  // namespace
