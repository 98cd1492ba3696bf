#ifndef QX_W32_COM_H
#define QX_W32_COM_H

#include <w32/guid.h>
#include <w32/types.h>

// COM as far as an in-process client of WMI needs it: apartments per
// thread, object creation by class identifier, proxy security, IUnknown.
// The only class that can be created is the WMI locator (w32/wbem.h).

#define STDMETHODCALLTYPE
#define WINAPIV

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef WCHAR* LPWSTR;
typedef void* RPC_AUTH_IDENTITY_HANDLE;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// CoInitializeEx: the apartment a thread joins.
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4

// CoSetProxyBlanket.
#define RPC_C_AUTHN_NONE 0
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHN_DEFAULT 0xFFFFFFFFL
#define RPC_C_AUTHZ_NONE 0
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_NONE 1
#define RPC_C_AUTHN_LEVEL_CONNECT 2
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_IMP_LEVEL_DEFAULT 0
#define RPC_C_IMP_LEVEL_ANONYMOUS 1
#define RPC_C_IMP_LEVEL_IDENTIFY 2
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define EOAC_NONE 0

#ifdef __cplusplus
extern "C" const IID IID_IUnknown;

// The root of every COM interface. An object lives while references to it
// are held: each one handed out is undone by one Release.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

extern "C" {

// Joins the calling thread to an apartment: S_OK the first time, S_FALSE
// when it already belongs to that apartment (each success needs its own
// CoUninitialize), RPC_E_CHANGED_MODE when it belongs to the other one (then
// nothing is to be undone). pvReserved must be null.
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);

// Undoes one successful CoInitializeEx of the calling thread.
void WINAPI CoUninitialize(void);

// Creates an object of rclsid and hands out its riid interface. The thread
// must have joined an apartment (CO_E_NOTINITIALIZED); aggregation is not
// offered (CLASS_E_NOAGGREGATION); an unknown class is REGDB_E_CLASSNOTREG.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv);

// Sets the security of calls through a proxy. Objects here are in-process,
// so the settings are checked and kept no further.
HRESULT WINAPI CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc,
                                 OLECHAR* pServerPrincName, DWORD dwAuthnLevel, DWORD dwImpLevel,
                                 RPC_AUTH_IDENTITY_HANDLE pAuthInfo, DWORD dwCapabilities);
}
#endif

#endif
