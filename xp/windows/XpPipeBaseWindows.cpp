#include "xp/windows/XpPipeBaseWindows.h"

#include <cstring>

namespace {

const char kPipePrefix[] = "\\\\.\\pipe\\";

}  // namespace

bool XpPipeBaseWindows::MakePipePath(char* path, std::size_t size, const char* name)
{
    const std::size_t prefixLength = sizeof(kPipePrefix) - 1;
    const std::size_t nameLength = std::strlen(name);
    if (prefixLength + nameLength >= size) return false;
    std::memcpy(path, kPipePrefix, prefixLength);
    std::memcpy(path + prefixLength, name, nameLength + 1);
    return true;
}

void XpPipeBaseWindows::ResetOffsets(OVERLAPPED& record)
{
    record.Offset = 0;
    record.OffsetHigh = 0;
}

bool XpPipeBaseWindows::CancelAndCheck(HANDLE pipe, OVERLAPPED& record)
{
    CancelIo(pipe);
    DWORD moved = 0;
    return GetOverlappedResult(pipe, &record, &moved, TRUE) || GetLastError() == ERROR_MORE_DATA;
}
