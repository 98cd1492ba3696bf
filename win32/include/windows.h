#ifndef QX_W32_WINDOWS_H
#define QX_W32_WINDOWS_H

// The Win32 calls that the platform layer is written against, implemented on
// POSIX. Each area has a header of its own under w32/; this umbrella only
// gathers them, so a new area is one more include line here.
#include <w32/types.h>
#include <w32/errors.h>
#include <w32/handles.h>
#include <w32/sync.h>
#include <w32/process.h>
#include <w32/security.h>
#include <w32/eventlog.h>
#include <w32/debug.h>
#include <w32/fileio.h>
#include <w32/namedpipes.h>
#include <w32/guid.h>
#include <w32/devices.h>
#include <w32/serial.h>
#include <w32/module.h>
#include <w32/messages.h>
#include <w32/version.h>
#include <w32/user.h>

#endif
