#ifndef QX_W32_AUTOMATIONTYPES_H
#define QX_W32_AUTOMATIONTYPES_H

#include <windows.h>
#include <oleauto.h>

namespace w32 {

// Makes SafeArrayAccessData on psa fail with E_UNEXPECTED, as for an array
// the platform cannot lock, for a test's property that cannot be accessed.
void MakeInaccessible(SAFEARRAY* psa);

}  // namespace w32

#endif
