#ifndef QX_W32_COMSTATE_H
#define QX_W32_COMSTATE_H

// What COM and WMI share in the stand-in: the failures a test injected, the
// count of live objects, and where WMI's objects come from.
#include <w32sim/wmi.h>
#include <windows.h>
#include <wbemidl.h>

#include <atomic>
#include <string>
#include <vector>

namespace w32 {

// The failure a test injected for step, or S_OK.
HRESULT InjectedComFailure(w32sim::ComStep step);

// Counts CoInitializeEx calls for the tests.
void CountCoInitialize();

// Whether the calling thread has joined an apartment.
bool ThreadInApartment();

// The Win32_NetworkAdapterConfiguration objects: simulated or the live host's.
std::vector<w32sim::WmiObject> AdapterConfigurations();

// Remembers a query text for the tests.
void LogWmiQuery(const std::wstring& query);

// Keeps the count of live COM objects.
void CountComObject(int delta);

// IUnknown for a stand-in object with one interface besides IUnknown. The
// object deletes itself when its last reference goes.
template <class Interface>
class ComObject : public Interface {
public:
    explicit ComObject(const IID& iid) : iid_(iid) { CountComObject(+1); }
    virtual ~ComObject() { CountComObject(-1); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject) return E_POINTER;
        if (riid != IID_IUnknown && riid != iid_) {
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *ppvObject = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    const IID& iid_;
    std::atomic<ULONG> references_{1};
};

}  // namespace w32

#endif
