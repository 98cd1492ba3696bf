#ifndef QX_W32_PIPECLIENT_H
#define QX_W32_PIPECLIENT_H

#include "UniqueFd.h"

#include <windows.h>

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace w32 {

// Connects to the socket of pipe name, makes request (pipe_protocol) and
// waits up to timeoutMs (-1: no limit) for the server's verdict; while the
// server's queue of new connections is full, it tries again within the same
// time. Returns ERROR_SUCCESS with the connected socket in *socket, and the
// server's user in *serverUser (if given), when the verdict is "connected";
// else ERROR_FILE_NOT_FOUND (no such pipe, or it went away), ERROR_PIPE_BUSY,
// ERROR_ACCESS_DENIED or ERROR_SEM_TIMEOUT.
//
// A client takes only a server of its own user or of root, so that in a
// directory shared by several users none can pass for another's pipe; root,
// the system, reaches the pipes of every user.
DWORD ConnectToPipe(const std::string& name, std::uint8_t request, int timeoutMs,
                    UniqueFd* socket, uid_t* serverUser);

}  // namespace w32

#endif
