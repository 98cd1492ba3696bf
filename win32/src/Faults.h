#ifndef QX_W32_FAULTS_H
#define QX_W32_FAULTS_H

#include <w32sim/faults.h>
#include <windows.h>

namespace w32 {

// True, with the injected error set as the last error, when a test has asked
// for this call to fail (w32sim::FailCall); uses up one such failure. Cheap
// when none is asked for.
bool InjectedFailure(w32sim::Call call);

}  // namespace w32

#endif
