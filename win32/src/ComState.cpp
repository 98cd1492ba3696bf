#include "ComState.h"

#include "LinuxWmi.h"

#include <map>
#include <mutex>

namespace w32 {
namespace {

struct State {
    std::mutex mutex;
    bool simulated = false;
    w32sim::Wmi wmi;
    std::vector<std::wstring> queries;
    int coInitializeCalls = 0;
};

// Made on first use and never destroyed (objects built before main may use COM).
State& TheState()
{
    static State* state = new State;
    return *state;
}

std::atomic<long> liveObjects{0};

// Where the objects come from, with the counts and the query log afresh.
void Reset(bool simulated, const w32sim::Wmi& wmi)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.simulated = simulated;
    state.wmi = wmi;
    state.queries.clear();
    state.coInitializeCalls = 0;
}

}  // namespace

HRESULT InjectedComFailure(w32sim::ComStep step)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (!state.simulated) return S_OK;
    const auto found = state.wmi.failures.find(step);
    return found == state.wmi.failures.end() ? S_OK : found->second;
}

void CountCoInitialize()
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.mutex);
    ++state.coInitializeCalls;
}

std::vector<w32sim::WmiObject> AdapterConfigurations()
{
    State& state = TheState();
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        if (state.simulated) return state.wmi.adapterConfigurations;
    }
    return ReadLinuxAdapterConfigurations();
}

void LogWmiQuery(const std::wstring& query)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.queries.push_back(query);
}

void CountComObject(int delta) { liveObjects += delta; }

}  // namespace w32

namespace w32sim {

namespace {

// A value of kind whose member holds value.
template <class Member, class Value>
WmiValue MakeValue(WmiValue::Kind kind, Member WmiValue::*member, const Value& value)
{
    WmiValue made;
    made.kind = kind;
    made.*member = value;
    return made;
}

}  // namespace

WmiValue WmiValue::Bool(bool value) { return MakeValue(Kind::Bool, &WmiValue::boolean, value); }

WmiValue WmiValue::Int32(int32_t value) { return MakeValue(Kind::Int32, &WmiValue::int32, value); }

WmiValue WmiValue::String(const std::wstring& value)
{
    return MakeValue(Kind::String, &WmiValue::string, value);
}

WmiValue WmiValue::Strings(const std::vector<std::wstring>& values)
{
    return MakeValue(Kind::StringArray, &WmiValue::strings, values);
}

WmiValue WmiValue::InaccessibleStrings(const std::vector<std::wstring>& values)
{
    WmiValue made = Strings(values);
    made.inaccessible = true;
    return made;
}

WmiValue WmiValue::Error(HRESULT error) { return MakeValue(Kind::Error, &WmiValue::error, error); }

void SimulateWmi(const Wmi& wmi) { w32::Reset(true, wmi); }

void UseLiveWmi() { w32::Reset(false, Wmi()); }

std::vector<WmiObject> ReadLiveAdapterConfigurations()
{
    return w32::ReadLinuxAdapterConfigurations();
}

std::vector<std::wstring> WmiQueries()
{
    w32::State& state = w32::TheState();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.queries;
}

long LiveComObjects() { return w32::liveObjects.load(); }

int CoInitializeCalls()
{
    w32::State& state = w32::TheState();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.coInitializeCalls;
}

}  // namespace w32sim
