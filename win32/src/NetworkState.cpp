#include "NetworkState.h"

#include "LinuxNetwork.h"

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace w32 {
namespace {

struct State {
    std::mutex mutex;
    bool simulated = false;
    w32sim::Network network;
    std::map<w32sim::NetCall, int> calls;
};

// Made on first use and never destroyed: library objects built before main
// and destroyed after it may query the network.
State& TheState()
{
    static State* state = new State;
    return *state;
}

// Where the tables come from, with the call counts afresh.
void Reset(bool simulated, const w32sim::Network& network)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.simulated = simulated;
    state.network = network;
    state.calls.clear();
}

bool SameAddress(const w32sim::NetAddress& a, const w32sim::NetAddress& b)
{
    return a.ipv6 == b.ipv6 && std::memcmp(a.bytes.data(), b.bytes.data(), a.ipv6 ? 16 : 4) == 0;
}

}  // namespace

DWORD BeginNetCall(w32sim::NetCall call, w32sim::Network* tables)
{
    State& state = TheState();
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        const int previous = state.calls[call]++;
        if (state.simulated) {
            *tables = state.network;
            for (const w32sim::NetFailure& failure : state.network.failures)
                if (failure.call == call && previous >= failure.afterCalls) return failure.error;
            return 0;
        }
    }
    *tables = ReadLinuxNetwork();
    return 0;
}

const w32sim::NetInterface* FindLocalInterface(const w32sim::Network& tables,
                                               const w32sim::NetAddress& address)
{
    for (const w32sim::NetInterface& netInterface : tables.interfaces)
        for (const w32sim::NetAddress& local : netInterface.addresses)
            if (SameAddress(local, address)) return &netInterface;
    return nullptr;
}

bool ResolveNeighbour(const w32sim::Network& tables, const w32sim::NetAddress& target,
                      DWORD interfaceIndex, const w32sim::NetAddress* source, unsigned timeoutMs,
                      std::vector<BYTE>* mac)
{
    if (const w32sim::NetInterface* local = FindLocalInterface(tables, target)) {
        if (local->mac.empty()) return false;
        *mac = local->mac;
        return true;
    }
    State& state = TheState();
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        if (state.simulated) {
            for (const w32sim::NetNeighbour& neighbour : state.network.neighbours) {
                if (!SameAddress(neighbour.address, target)) continue;
                if (interfaceIndex != 0 && neighbour.interfaceIndex != interfaceIndex) continue;
                *mac = neighbour.mac;
                return true;
            }
            return false;
        }
    }
    return ResolveLinuxNeighbour(target, interfaceIndex, source, timeoutMs, mac);
}

}  // namespace w32

namespace w32sim {

NetAddress Ipv4(const std::string& text, unsigned prefixLength)
{
    NetAddress address;
    address.prefixLength = prefixLength;
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) != 1)
        throw std::invalid_argument("not an IPv4 address: " + text);
    return address;
}

NetAddress Ipv6(const std::string& text, unsigned prefixLength)
{
    NetAddress address;
    address.ipv6 = true;
    address.prefixLength = prefixLength;
    if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) != 1)
        throw std::invalid_argument("not an IPv6 address: " + text);
    return address;
}

void SimulateNetwork(const Network& network) { w32::Reset(true, network); }

void UseLiveNetwork() { w32::Reset(false, Network()); }

Network ReadLiveNetwork() { return w32::ReadLinuxNetwork(); }

GUID InterfaceGuid(const NetInterface& netInterface)
{
    if (netInterface.guid != GUID{}) return netInterface.guid;
    GUID guid{};
    guid.Data1 = netInterface.index;
    return guid;
}

}  // namespace w32sim
