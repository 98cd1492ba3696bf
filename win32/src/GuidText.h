#ifndef QX_W32_GUIDTEXT_H
#define QX_W32_GUIDTEXT_H

#include <windows.h>

#include <string>

namespace w32 {

// guid as the platform writes it: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// in upper-case hexadecimal.
std::string GuidText(const GUID& guid);

}  // namespace w32

#endif
