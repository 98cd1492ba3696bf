#ifndef QX_W32SIM_WMI_H
#define QX_W32SIM_WMI_H

// What tests use to put simulated WMI objects in place of the live host's,
// to make a step of COM or WMI fail, and to watch what a caller left behind.
// Library code never includes this header. Only the stand-in's basic types
// are used, so that its Linux side can include it.
#include <w32/types.h>

#include <map>
#include <string>
#include <vector>

namespace w32sim {

// One property value as IWbemClassObject::Get hands it out.
struct WmiValue {
    enum class Kind { Null, Bool, Int32, String, StringArray, Error };
    Kind kind = Kind::Null;
    bool boolean = false;
    int32_t int32 = 0;
    std::wstring string;
    std::vector<std::wstring> strings;
    bool inaccessible = false;  // a StringArray whose data cannot be accessed
    HRESULT error = 0;          // what Get answers for Kind::Error

    static WmiValue Null() { return WmiValue(); }
    static WmiValue Bool(bool value);
    static WmiValue Int32(int32_t value);
    static WmiValue String(const std::wstring& value);
    static WmiValue Strings(const std::vector<std::wstring>& values);
    static WmiValue InaccessibleStrings(const std::vector<std::wstring>& values);
    static WmiValue Error(HRESULT error);
};

// An object's properties by name; Get of a name not here answers
// WBEM_E_NOT_FOUND, as for a class without that property.
typedef std::map<std::wstring, WmiValue> WmiObject;

// The steps of a WMI client whose failure a test can inject.
enum class ComStep {
    CoInitializeEx,
    CoCreateInstance,
    ConnectServer,
    CoSetProxyBlanket,
    ExecQuery,
    Next,
};

struct Wmi {
    std::vector<WmiObject> adapterConfigurations;  // Win32_NetworkAdapterConfiguration
    std::map<ComStep, HRESULT> failures;
};

// ROOT\CIMV2 answers from wmi until UseLiveWmi; the query log starts afresh.
void SimulateWmi(const Wmi& wmi);

// Back to the live host's adapter configurations (the default).
void UseLiveWmi();

// The live host's Win32_NetworkAdapterConfiguration objects.
std::vector<WmiObject> ReadLiveAdapterConfigurations();

// The WQL texts run since SimulateWmi.
std::vector<std::wstring> WmiQueries();

// COM objects made and not yet released, in the whole process.
long LiveComObjects();

// BSTRs allocated and not yet freed, in the whole process.
long LiveBstrs();

// The calling thread's COM state: how many successful CoInitializeEx calls
// it has not undone, and its apartment while that count is not 0.
struct ComThreadState {
    int initializations = 0;
    bool multithreaded = false;
};
ComThreadState CurrentComState();

// CoInitializeEx calls made in the process since SimulateWmi or UseLiveWmi.
int CoInitializeCalls();

}  // namespace w32sim

#endif
