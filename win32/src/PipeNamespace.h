#ifndef QX_W32_PIPENAMESPACE_H
#define QX_W32_PIPENAMESPACE_H

#include "UniqueFd.h"

#include <windows.h>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>

namespace w32 {

// The environment variable that names the pipe directory.
constexpr const char kPipeDirVariable[] = "QX_WIN32_PIPE_DIR";

// The machine's pipe namespace: one directory holding a Unix-domain socket per
// pipe name. It comes from QX_WIN32_PIPE_DIR, or else is /tmp/qx-pipes-UID,
// made with mode 0700 when missing. Either is refused when it is a symbolic
// link, not a directory, or owned by another user; the one exception is a
// directory of QX_WIN32_PIPE_DIR owned by root with the sticky bit set, which
// processes of several users share (only root can have made it, and none of
// them can take away or replace another's sockets).
class PipeDirectory {
public:
    // Opens and checks the directory; ERROR_SUCCESS or a Win32 error code.
    DWORD Open();

    // The address of the socket file inside the directory. When the plain
    // path does not fit a socket address, the directory is reached through
    // its descriptor (/proc/self/fd/N/file) instead.
    void Address(const std::string& file, sockaddr_un* address, socklen_t* length) const;

    int Fd() const { return fd_.Get(); }
    // Identifies the directory however its path is spelt.
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }

private:
    UniqueFd fd_;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The pipe name of a path "\\.\pipe\NAME" (the prefix in any case), or false
// when the path is not in the pipe namespace or the name is empty.
bool PipeNameFromPath(const char* path, std::string* name);

// The socket's file name for a pipe name. Names are case-insensitive, so the
// name is first folded to lower case; a folded name of 1 to 64 characters
// from [a-z0-9._-] that does not begin with '.' is the file name itself,
// every other becomes "~" and the 16 hex digits of its 64-bit FNV-1a hash.
std::string PipeSocketFileName(const std::string& name);

}  // namespace w32

#endif
