#include "testing/PipeTestDirectory.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

#ifndef _WIN32
const char kPipeDirVariable[] = "QX_WIN32_PIPE_DIR";
#endif

}  // namespace

PipeTestDirectory::PipeTestDirectory()
{
#ifndef _WIN32
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-pipetest-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot make a pipe directory");
    directory_ = buffer.data();
    setenv(kPipeDirVariable, directory_.c_str(), 1);
#endif
}

PipeTestDirectory::~PipeTestDirectory()
{
#ifndef _WIN32
    unsetenv(kPipeDirVariable);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
#endif
}

std::string PipeTestDirectory::UniqueName(const char* stem)
{
    return std::string(stem) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(next_++);
}

std::string PipeTestDirectory::PathOf(const std::string& name) { return "\\\\.\\pipe\\" + name; }
