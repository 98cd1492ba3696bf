// The WMI locator, the ROOT\CIMV2 namespace, its WQL queries and objects.
#include "AutomationTypes.h"
#include "ComState.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <new>
#include <utility>

extern "C" const CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
extern "C" const IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
extern "C" const IID IID_IWbemServices = {
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
extern "C" const IID IID_IEnumWbemClassObject = {
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0, 0, 0, 0, 0, 0x01}};
extern "C" const IID IID_IWbemClassObject = {
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

namespace w32 {
namespace {

using w32sim::WmiObject;
using w32sim::WmiValue;

std::wstring Upper(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return std::towupper(c); });
    return text;
}

BSTR NewBstr(const std::wstring& text)
{
    BSTR copy = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    if (!copy) throw std::bad_alloc();
    return copy;
}

// A property value as a variant; throws std::bad_alloc when memory runs out.
void ToVariant(const WmiValue& value, VARIANT* out)
{
    switch (value.kind) {
    case WmiValue::Kind::Bool:
        out->vt = VT_BOOL;
        out->boolVal = value.boolean ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case WmiValue::Kind::Int32:
        out->vt = VT_I4;
        out->lVal = value.int32;
        break;
    case WmiValue::Kind::String:
        out->bstrVal = NewBstr(value.string);
        out->vt = VT_BSTR;
        break;
    case WmiValue::Kind::StringArray: {
        SAFEARRAY* array =
            SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(value.strings.size()));
        if (!array) throw std::bad_alloc();
        BSTR* elements = static_cast<BSTR*>(array->pvData);
        for (size_t i = 0; i < value.strings.size(); ++i) elements[i] = NewBstr(value.strings[i]);
        if (value.inaccessible) MakeInaccessible(array);
        out->vt = VT_ARRAY | VT_BSTR;
        out->parray = array;
        break;
    }
    default: out->vt = VT_NULL; break;
    }
}

class ClassObject : public ComObject<IWbemClassObject> {
public:
    explicit ClassObject(WmiObject properties)
        : ComObject(IID_IWbemClassObject), properties_(std::move(properties))
    {
    }

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE*, LONG*) override
    {
        if (!wszName) return WBEM_E_INVALID_PARAMETER;
        // The property names of WMI classes are not case-sensitive.
        const auto found = std::find_if(properties_.begin(), properties_.end(), [&](const auto& p) {
            return Upper(p.first) == Upper(wszName);
        });
        if (found == properties_.end()) return WBEM_E_NOT_FOUND;
        if (found->second.kind == WmiValue::Kind::Error) return found->second.error;
        if (!pVal) return S_OK;
        VariantInit(pVal);
        try {
            ToVariant(found->second, pVal);
        } catch (const std::bad_alloc&) {
            VariantClear(pVal);
            return E_OUTOFMEMORY;
        }
        return WBEM_S_NO_ERROR;
    }

private:
    const WmiObject properties_;
};

class Enumerator : public ComObject<IEnumWbemClassObject> {
public:
    explicit Enumerator(std::vector<WmiObject> objects)
        : ComObject(IID_IEnumWbemClassObject), objects_(std::move(objects))
    {
    }

    HRESULT STDMETHODCALLTYPE Next(LONG, ULONG uCount, IWbemClassObject** apObjects,
                                   ULONG* puReturned) override
    {
        if (!apObjects || !puReturned) return WBEM_E_INVALID_PARAMETER;
        *puReturned = 0;
        if (const HRESULT injected = InjectedComFailure(w32sim::ComStep::Next)) return injected;
        while (*puReturned < uCount && next_ < objects_.size()) {
            auto* object = new (std::nothrow) ClassObject(objects_[next_]);
            if (!object) return E_OUTOFMEMORY;
            apObjects[(*puReturned)++] = object;
            ++next_;
        }
        return *puReturned == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }

private:
    const std::vector<WmiObject> objects_;
    size_t next_ = 0;
};

// A WQL query of the form SELECT * FROM class [WHERE name = 'text' [AND ...]].
struct Query {
    std::wstring className;
    std::vector<std::pair<std::wstring, std::wstring>> equalities;
};

class QueryParser {
public:
    explicit QueryParser(const std::wstring& text) : text_(text) {}

    bool Parse(Query* query)
    {
        if (!Keyword(L"SELECT") || !Symbol(L'*') || !Keyword(L"FROM") || !Name(&query->className))
            return false;
        if (AtEnd()) return true;
        if (!Keyword(L"WHERE")) return false;
        do {
            std::wstring name, value;
            if (!Name(&name) || !Symbol(L'=') || !Literal(&value)) return false;
            query->equalities.emplace_back(name, value);
        } while (Keyword(L"AND"));
        return AtEnd();
    }

private:
    void SkipSpace()
    {
        while (at_ < text_.size() && std::iswspace(text_[at_])) ++at_;
    }
    bool AtEnd()
    {
        SkipSpace();
        return at_ == text_.size();
    }
    bool Name(std::wstring* name)
    {
        SkipSpace();
        const size_t begin = at_;
        while (at_ < text_.size() && (std::iswalnum(text_[at_]) || text_[at_] == L'_')) ++at_;
        *name = text_.substr(begin, at_ - begin);
        return !name->empty();
    }
    bool Keyword(const wchar_t* keyword)
    {
        const size_t saved = at_;
        std::wstring word;
        if (Name(&word) && Upper(word) == keyword) return true;
        at_ = saved;
        return false;
    }
    bool Symbol(wchar_t symbol)
    {
        SkipSpace();
        if (at_ >= text_.size() || text_[at_] != symbol) return false;
        ++at_;
        return true;
    }
    bool Literal(std::wstring* value)
    {
        SkipSpace();
        if (at_ >= text_.size() || (text_[at_] != L'\'' && text_[at_] != L'"')) return false;
        const wchar_t quote = text_[at_++];
        const size_t end = text_.find(quote, at_);
        if (end == std::wstring::npos) return false;
        *value = text_.substr(at_, end - at_);
        at_ = end + 1;
        return true;
    }

    const std::wstring& text_;
    size_t at_ = 0;
};

// Whether object has the property name with the value text; texts compare
// without regard to case, as WQL compares strings.
bool HasValue(const WmiObject& object, const std::wstring& name, const std::wstring& text)
{
    for (const auto& [property, value] : object) {
        if (Upper(property) != Upper(name)) continue;
        switch (value.kind) {
        case WmiValue::Kind::String: return Upper(value.string) == Upper(text);
        case WmiValue::Kind::Bool: return Upper(text) == (value.boolean ? L"TRUE" : L"FALSE");
        case WmiValue::Kind::Int32: return std::to_wstring(value.int32) == text;
        default: return false;
        }
    }
    return false;
}

class Services : public ComObject<IWbemServices> {
public:
    Services() : ComObject(IID_IWbemServices) {}

    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, LONG,
                                        IWbemContext*, IEnumWbemClassObject** ppEnum) override
    {
        if (!strQueryLanguage || !strQuery || !ppEnum) return WBEM_E_INVALID_PARAMETER;
        *ppEnum = nullptr;
        if (const HRESULT injected = InjectedComFailure(w32sim::ComStep::ExecQuery))
            return injected;
        LogWmiQuery(strQuery);
        if (Upper(strQueryLanguage) != L"WQL") return WBEM_E_INVALID_QUERY_TYPE;
        Query query;
        if (!QueryParser(strQuery).Parse(&query)) return WBEM_E_INVALID_QUERY;
        if (Upper(query.className) != L"WIN32_NETWORKADAPTERCONFIGURATION")
            return WBEM_E_INVALID_CLASS;
        std::vector<WmiObject> matches;
        for (const WmiObject& object : AdapterConfigurations()) {
            const bool all =
                std::all_of(query.equalities.begin(), query.equalities.end(),
                            [&](const auto& e) { return HasValue(object, e.first, e.second); });
            if (all) matches.push_back(object);
        }
        auto* enumerator = new (std::nothrow) Enumerator(std::move(matches));
        if (!enumerator) return E_OUTOFMEMORY;
        *ppEnum = enumerator;
        return WBEM_S_NO_ERROR;
    }
};

// "ROOT\CIMV2", also as "\\.\ROOT\CIMV2" or with forward slashes.
bool IsCimv2(const std::wstring& resource)
{
    std::wstring name = Upper(resource);
    std::replace(name.begin(), name.end(), L'/', L'\\');
    if (name.compare(0, 4, L"\\\\.\\") == 0) name.erase(0, 4);
    return name == L"ROOT\\CIMV2";
}

class Locator : public ComObject<IWbemLocator> {
public:
    Locator() : ComObject(IID_IWbemLocator) {}

    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource, const BSTR, const BSTR,
                                            const BSTR, LONG, const BSTR, IWbemContext*,
                                            IWbemServices** ppNamespace) override
    {
        if (!strNetworkResource || !ppNamespace) return WBEM_E_INVALID_PARAMETER;
        *ppNamespace = nullptr;
        if (const HRESULT injected = InjectedComFailure(w32sim::ComStep::ConnectServer))
            return injected;
        if (!IsCimv2(strNetworkResource)) return WBEM_E_INVALID_NAMESPACE;
        auto* services = new (std::nothrow) Services;
        if (!services) return E_OUTOFMEMORY;
        *ppNamespace = services;
        return WBEM_S_NO_ERROR;
    }
};

}  // namespace

IUnknown* NewWbemLocator() { return new (std::nothrow) Locator; }

}  // namespace w32
