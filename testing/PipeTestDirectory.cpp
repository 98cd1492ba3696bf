#include "testing/PipeTestDirectory.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>

namespace {

#ifndef _WIN32
const char kPipeDirVariable[] = "QX_WIN32_PIPE_DIR";
#endif

}  // namespace

PipeTestDirectory::PipeTestDirectory(Users users)
{
    namespace fs = std::filesystem;
    const std::string stem = "qx-pipetest-" + std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0; directory_.empty(); ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / (stem + std::to_string(attempt));
        if (fs::create_directory(candidate)) directory_ = candidate.string();
    }
#ifndef _WIN32
    // The stand-in wants its pipe directory private, or else shared the way
    // /tmp is.
    fs::permissions(directory_,
                    users == Users::kOwn ? fs::perms::owner_all
                                         : fs::perms::all | fs::perms::sticky_bit,
                    fs::perm_options::replace);
    setenv(kPipeDirVariable, directory_.c_str(), 1);
#else
    (void)users;
#endif
}

PipeTestDirectory::~PipeTestDirectory()
{
#ifndef _WIN32
    unsetenv(kPipeDirVariable);
#endif
    std::error_code ignored;
    for (const std::string& folder : workFolders_) std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(directory_, ignored);
}

std::string PipeTestDirectory::NewWorkFolder()
{
    namespace fs = std::filesystem;
    const std::string folder = directory_ + "-work-" + std::to_string(workFolders_.size());
    fs::create_directory(folder);
    fs::permissions(folder,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    workFolders_.push_back(folder);
    return folder;
}

std::string PipeTestDirectory::UniqueName(const char* stem)
{
    return std::string(stem) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(next_++);
}

std::string PipeTestDirectory::PathOf(const std::string& name) { return "\\\\.\\pipe\\" + name; }
