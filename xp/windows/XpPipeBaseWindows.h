#ifndef QX_XP_WINDOWS_XPPIPEBASEWINDOWS_H
#define QX_XP_WINDOWS_XPPIPEBASEWINDOWS_H

#include <windows.h>

#include <cstddef>

// What the two pipe classes share: the path of a pipe name and the end of an
// overlapped operation that is given up.
class XpPipeBaseWindows {
protected:
    // "\\.\pipe\" + name into path (size characters with the terminator);
    // false, with path untouched, when it does not fit.
    static bool MakePipePath(char* path, std::size_t size, const char* name);

    // Clears the offsets of record before a new operation.
    static void ResetOffsets(OVERLAPPED& record);

    // Cancels the operation pending on pipe with record and waits until it
    // has ended, so that neither record nor its buffer is used any more.
    // True when it had completed (fully, or with ERROR_MORE_DATA) before the
    // cancel reached it.
    static bool CancelAndCheck(HANDLE pipe, OVERLAPPED& record);
};

#endif
