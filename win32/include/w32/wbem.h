#ifndef QX_W32_WBEM_H
#define QX_W32_WBEM_H

#include <w32/com.h>
#include <w32/oleauto.h>

// WMI as far as a client reading adapter configurations needs it: the
// locator, a connection to a namespace, WQL queries and the objects they
// return. The namespace ROOT\CIMV2 holds the Win32_NetworkAdapterConfiguration
// objects of the live host (or of a test's simulation, w32sim/wmi.h).
// Queries take the form SELECT * FROM class [WHERE property = 'text' [AND ...]].

typedef LONG CIMTYPE;

#define WBEM_S_NO_ERROR ((HRESULT)0)
#define WBEM_S_FALSE ((HRESULT)1)
#define WBEM_E_FAILED ((HRESULT)0x80041001)
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002)
#define WBEM_E_INVALID_PARAMETER ((HRESULT)0x80041008)
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100E)
#define WBEM_E_INVALID_CLASS ((HRESULT)0x80041010)
#define WBEM_E_INVALID_QUERY ((HRESULT)0x80041017)
#define WBEM_E_INVALID_QUERY_TYPE ((HRESULT)0x80041018)

#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_INFINITE ((LONG)0xFFFFFFFF)

#ifdef __cplusplus
extern "C" const CLSID CLSID_WbemLocator;
extern "C" const IID IID_IWbemLocator;
extern "C" const IID IID_IWbemServices;
extern "C" const IID IID_IEnumWbemClassObject;
extern "C" const IID IID_IWbemClassObject;

// A call context; none is used here.
struct IWbemContext : public IUnknown {};

// One object: its properties by name.
struct IWbemClassObject : public IUnknown {
    // The value of wszName in *pVal, which the call initialises itself (a
    // value held before is not freed) and the caller clears.
    // WBEM_E_NOT_FOUND when the class has no such property.
    virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, LONG lFlags, VARIANT* pVal,
                                          CIMTYPE* pType, LONG* plFlavor) = 0;
};

// The objects of a query, handed out one reference each.
struct IEnumWbemClassObject : public IUnknown {
    // Up to uCount objects; WBEM_S_FALSE when fewer were left.
    virtual HRESULT STDMETHODCALLTYPE Next(LONG lTimeout, ULONG uCount,
                                           IWbemClassObject** apObjects, ULONG* puReturned) = 0;
};

// A connection to one namespace.
struct IWbemServices : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery,
                                                LONG lFlags, IWbemContext* pCtx,
                                                IEnumWbemClassObject** ppEnum) = 0;
};

// Connects to namespaces.
struct IWbemLocator : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource,
                                                    const BSTR strUser, const BSTR strPassword,
                                                    const BSTR strLocale, LONG lSecurityFlags,
                                                    const BSTR strAuthority, IWbemContext* pCtx,
                                                    IWbemServices** ppNamespace) = 0;
};
#endif

#endif
