// COM apartments, object creation and proxy security.
#include "ComState.h"

#include <w32sim/wmi.h>

namespace w32 {
IUnknown* NewWbemLocator();
}

namespace {

// The calling thread's apartment: how many successful CoInitializeEx calls
// it has not undone, and which apartment they joined.
struct Apartment {
    int initializations = 0;
    bool multithreaded = false;
};
thread_local Apartment apartment;

}  // namespace

extern "C" const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    w32::CountCoInitialize();
    if (pvReserved) return E_INVALIDARG;
    if (const HRESULT injected = w32::InjectedComFailure(w32sim::ComStep::CoInitializeEx))
        return injected;
    const bool multithreaded = (dwCoInit & COINIT_APARTMENTTHREADED) == 0;
    if (apartment.initializations == 0) {
        apartment.multithreaded = multithreaded;
        apartment.initializations = 1;
        return S_OK;
    }
    if (apartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    ++apartment.initializations;
    return S_FALSE;
}

void WINAPI CoUninitialize(void)
{
    if (apartment.initializations > 0) --apartment.initializations;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (apartment.initializations == 0) return CO_E_NOTINITIALIZED;
    if (const HRESULT injected = w32::InjectedComFailure(w32sim::ComStep::CoCreateInstance))
        return injected;
    if (rclsid != CLSID_WbemLocator || !(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    IUnknown* locator = w32::NewWbemLocator();
    if (!locator) return E_OUTOFMEMORY;
    const HRESULT result = locator->QueryInterface(riid, ppv);
    locator->Release();
    return result;
}

HRESULT WINAPI CoSetProxyBlanket(IUnknown* pProxy, DWORD, DWORD, OLECHAR*, DWORD dwAuthnLevel,
                                 DWORD dwImpLevel, RPC_AUTH_IDENTITY_HANDLE, DWORD)
{
    if (!pProxy) return E_INVALIDARG;
    if (dwAuthnLevel > 6 || dwImpLevel > 4) return E_INVALIDARG;
    return w32::InjectedComFailure(w32sim::ComStep::CoSetProxyBlanket);
}

namespace w32 {

bool ThreadInApartment() { return apartment.initializations > 0; }

}  // namespace w32

namespace w32sim {

ComThreadState CurrentComState()
{
    ComThreadState state;
    state.initializations = apartment.initializations;
    state.multithreaded = apartment.initializations > 0 && apartment.multithreaded;
    return state;
}

}  // namespace w32sim
