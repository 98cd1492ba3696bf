#ifndef QX_W32_OLEAUTO_H
#define QX_W32_OLEAUTO_H

#include <w32/com.h>

// The automation types: length-prefixed strings (BSTR), variants and safe
// arrays, as WMI hands out property values.

typedef OLECHAR* BSTR;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef short SHORT;
typedef unsigned short USHORT;

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_UI4 = 19,
    VT_ARRAY = 0x2000,
};

#define DISP_E_BADVARTYPE ((HRESULT)0x80020008)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000D)
#define DISP_E_BADINDEX ((HRESULT)0x8002000B)

typedef struct tagSAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
} SAFEARRAYBOUND;

typedef struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        ULONG ulVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        SAFEARRAY* parray;
    };
} VARIANT, VARIANTARG;

#ifdef __cplusplus
extern "C" {
#endif

// A BSTR holding a copy of psz; null for a null psz or when memory runs out.
BSTR WINAPI SysAllocString(const OLECHAR* psz);
// A BSTR of ui characters copied from strIn (or left zero when it is null).
BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// Frees a BSTR; null is allowed.
void WINAPI SysFreeString(BSTR bstrString);
// The characters of a BSTR (0 for null).
UINT WINAPI SysStringLen(BSTR pbstr);

void WINAPI VariantInit(VARIANTARG* pvarg);
// Frees what the variant holds (string, array, object reference) and leaves
// it VT_EMPTY.
HRESULT WINAPI VariantClear(VARIANTARG* pvarg);

// One-dimensional arrays of VT_BSTR, VT_I4 or VT_UI1 elements.
SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the array and its elements; DISP_E_ARRAYISLOCKED while its data is accessed.
HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa);
// Locks the array and hands out its elements; undone by SafeArrayUnaccessData.
HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa);
// Stores a copy of *pv (for VT_BSTR: a copy of the string pv points to).
HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);

#ifdef __cplusplus
}
#endif

#endif
