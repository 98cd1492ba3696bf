// BSTRs, variants and one-dimensional safe arrays.
#include "AutomationTypes.h"

#include <w32sim/wmi.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

namespace {

std::atomic<long> liveBstrs{0};

// What the stand-in keeps in front of each array: its element type and
// whether a test made it inaccessible.
struct ArrayBlock {
    VARTYPE vt;
    bool inaccessible;
    SAFEARRAY array;
};

ArrayBlock* BlockOf(SAFEARRAY* psa)
{
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(psa) -
                                         offsetof(ArrayBlock, array));
}

ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return sizeof(BSTR);
    case VT_I4: return sizeof(LONG);
    case VT_UI1: return 1;
    default: return 0;
    }
}

}  // namespace

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    // The length in bytes stands in front of the characters, as on the
    // platform, so a length whose bytes it cannot count has no string.
    if (ui > (std::numeric_limits<UINT>::max() - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
    auto* block = static_cast<char*>(
        std::calloc(1, sizeof(UINT) + (std::size_t(ui) + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    const UINT bytes = static_cast<UINT>(ui * sizeof(OLECHAR));
    std::memcpy(block, &bytes, sizeof bytes);
    BSTR text = reinterpret_cast<BSTR>(block + sizeof(UINT));
    if (strIn) std::memcpy(text, strIn, bytes);
    ++liveBstrs;
    return text;
}

BSTR WINAPI SysAllocString(const OLECHAR* psz)
{
    return psz ? SysAllocStringLen(psz, static_cast<UINT>(std::wcslen(psz))) : nullptr;
}

void WINAPI SysFreeString(BSTR bstrString)
{
    if (!bstrString) return;
    --liveBstrs;
    std::free(reinterpret_cast<char*>(bstrString) - sizeof(UINT));
}

UINT WINAPI SysStringLen(BSTR pbstr)
{
    if (!pbstr) return 0;
    UINT bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(pbstr) - sizeof(UINT), sizeof bytes);
    return static_cast<UINT>(bytes / sizeof(OLECHAR));
}

void WINAPI VariantInit(VARIANTARG* pvarg)
{
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT WINAPI VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg) return E_INVALIDARG;
    if (pvarg->vt & VT_ARRAY) {
        if (const HRESULT result = SafeArrayDestroy(pvarg->parray); FAILED(result)) return result;
    } else if (pvarg->vt == VT_BSTR) {
        SysFreeString(pvarg->bstrVal);
    } else if (pvarg->vt == VT_UNKNOWN && pvarg->punkVal) {
        pvarg->punkVal->Release();
    }
    VariantInit(pvarg);
    return S_OK;
}

SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    const ULONG size = ElementSize(vt);
    if (size == 0) return nullptr;
    auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
    void* data = std::calloc(cElements ? cElements : 1, size);
    if (!block || !data) {
        std::free(block);
        std::free(data);
        return nullptr;
    }
    block->vt = vt;
    block->array.cDims = 1;
    block->array.cbElements = size;
    block->array.pvData = data;
    block->array.rgsabound[0].cElements = cElements;
    block->array.rgsabound[0].lLbound = lLbound;
    return &block->array;
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa) return S_OK;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    ArrayBlock* block = BlockOf(psa);
    if (block->vt == VT_BSTR) {
        BSTR* elements = static_cast<BSTR*>(psa->pvData);
        for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) SysFreeString(elements[i]);
    }
    std::free(psa->pvData);
    std::free(block);
    return S_OK;
}

HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData) return E_INVALIDARG;
    if (BlockOf(psa)->inaccessible || psa->cLocks == 0xFFFF) return E_UNEXPECTED;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa)
{
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound) return E_INVALIDARG;
    if (nDim != 1) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim != 1) return DISP_E_BADINDEX;
    *plUbound = psa->rgsabound[0].lLbound + static_cast<LONG>(psa->rgsabound[0].cElements) - 1;
    return S_OK;
}

UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!psa || !rgIndices) return E_INVALIDARG;
    const LONG at = rgIndices[0] - psa->rgsabound[0].lLbound;
    if (at < 0 || static_cast<ULONG>(at) >= psa->rgsabound[0].cElements) return DISP_E_BADINDEX;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    if (BlockOf(psa)->vt == VT_BSTR) {
        BSTR copy = nullptr;
        if (pv &&
            !(copy = SysAllocStringLen(static_cast<BSTR>(pv), SysStringLen(static_cast<BSTR>(pv)))))
            return E_OUTOFMEMORY;
        BSTR* elements = static_cast<BSTR*>(psa->pvData);
        SysFreeString(elements[at]);
        elements[at] = copy;
        return S_OK;
    }
    if (!pv) return E_INVALIDARG;
    std::memcpy(static_cast<char*>(psa->pvData) + at * psa->cbElements, pv, psa->cbElements);
    return S_OK;
}

namespace w32 {

void MakeInaccessible(SAFEARRAY* psa) { BlockOf(psa)->inaccessible = true; }

}  // namespace w32

namespace w32sim {

long LiveBstrs() { return liveBstrs.load(); }

}  // namespace w32sim
