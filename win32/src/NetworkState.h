#ifndef QX_W32_NETWORKSTATE_H
#define QX_W32_NETWORKSTATE_H

// Where the IP helper functions get their tables: the live host (the
// default) or a test's simulation, with the failures the test injected.
#include <w32sim/network.h>

#include <vector>

namespace w32 {

// Starts one call: counts it, fills tables with what it answers from and
// returns the error injected for it (0 for none).
DWORD BeginNetCall(w32sim::NetCall call, w32sim::Network* tables);

// The link-layer address of target, seen from source (may be null) on
// interfaceIndex (0 for any): a local address answers with its interface's
// own address; otherwise the simulated neighbours, or the live kernel, which
// is given up to timeoutMs to resolve it. False when nothing answers.
bool ResolveNeighbour(const w32sim::Network& tables, const w32sim::NetAddress& target,
                      DWORD interfaceIndex, const w32sim::NetAddress* source, unsigned timeoutMs,
                      std::vector<BYTE>* mac);

// The interface holding address, or null.
const w32sim::NetInterface* FindLocalInterface(const w32sim::Network& tables,
                                               const w32sim::NetAddress& address);

}  // namespace w32

#endif
