#include "PipeNamespace.h"

#include "AsciiCase.h"
#include "LastError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace w32 {

namespace {

constexpr size_t kMaxPlainName = 64;
constexpr char kPipePrefix[] = "\\\\.\\pipe\\";

bool IsSafeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

std::uint64_t Fnv1a64(const std::string& text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace

bool PipeNameFromPath(const char* path, std::string* name)
{
    if (!path) return false;
    const size_t prefixLength = sizeof(kPipePrefix) - 1;
    for (size_t i = 0; i < prefixLength; ++i) {
        if (FoldCase(path[i]) != kPipePrefix[i]) return false;
    }
    if (path[prefixLength] == '\0') return false;
    *name = path + prefixLength;
    return true;
}

std::string PipeSocketFileName(const std::string& name)
{
    const std::string folded = Folded(name);

    bool plain = !folded.empty() && folded.size() <= kMaxPlainName && folded[0] != '.';
    for (char c : folded) plain = plain && IsSafeChar(c);
    if (plain) return folded;

    char hashed[18];
    std::snprintf(hashed, sizeof(hashed), "~%016llx",
                  static_cast<unsigned long long>(Fnv1a64(folded)));
    return hashed;
}

DWORD PipeDirectory::Open()
{
    const char* configured = std::getenv(kPipeDirVariable);
    const bool isDefault = !configured || !*configured;
    path_ = isDefault ? "/tmp/qx-pipes-" + std::to_string(geteuid()) : configured;

    // A slash at the end, or a last step of "." or "..", would have a link in
    // the last place followed, past the check below: the slashes go, and a
    // path that ends in a step back cannot be checked.
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    const std::string last = path_.substr(path_.rfind('/') + 1);
    if (last == "." || last == "..") return ERROR_ACCESS_DENIED;

    if (isDefault && mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST)
        return ErrorFromErrno(errno);
    // O_NOFOLLOW refuses a link in place of the directory itself.
    fd_.Reset(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_.Valid()) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;

    struct stat info {};
    if (fstat(fd_.Get(), &info) != 0) {
        fd_.Reset();
        return ERROR_ACCESS_DENIED;
    }
    const bool shared = !isDefault && info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
    if (!shared && info.st_uid != geteuid()) {
        fd_.Reset();
        return ERROR_ACCESS_DENIED;
    }
    // The default directory is ours alone; tighten one that was loosened.
    if (isDefault && (info.st_mode & 077) != 0 && fchmod(fd_.Get(), 0700) != 0) {
        fd_.Reset();
        return ERROR_ACCESS_DENIED;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return ERROR_SUCCESS;
}

void PipeDirectory::Address(const std::string& file, sockaddr_un* address,
                            socklen_t* length) const
{
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::string path = path_ + "/" + file;
    if (path.size() >= sizeof(address->sun_path))
        path = "/proc/self/fd/" + std::to_string(fd_.Get()) + "/" + file;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

}  // namespace w32
