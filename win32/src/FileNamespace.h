#ifndef QX_W32_FILENAMESPACE_H
#define QX_W32_FILENAMESPACE_H

#include <windows.h>

namespace w32 {

// CreateFileA for every name outside the pipe namespace, chosen by looking
// the name up, never by reading it as a path of this system: a simulated
// device plugged under that name (its interface path or its fixed name),
// else a serial port mapped to that name, else ERROR_FILE_NOT_FOUND.
HANDLE OpenByName(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

}  // namespace w32

#endif
