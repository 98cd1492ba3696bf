// COM apartments, the automation types, wsprintfW and WMI's ROOT\CIMV2 as
// the network object uses them. Under Wine the WMI cases run against Wine's
// own WMI service in the test prefix.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <thread>

namespace {

// Runs body on a thread of its own, so that its COM state starts empty and
// dies with it.
template <class Body>
void OnNewThread(Body body)
{
    // Joining at once keeps the body's expectations inside the calling test, and the thread's COM
    // state ends with the thread.
    std::thread thread(body);
    thread.join();
}

// The thread joins the multithreaded apartment for the length of a test.
class Apartment {
public:
    // Every successful join, including one answered with S_FALSE, must be balanced by
    // CoUninitialize, which the destructor calls when the test's scope ends.
    Apartment() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    ~Apartment() { CoUninitialize(); }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
};

// A connection to ROOT\CIMV2 with the proxy security the network object sets.
class Cimv2 {
public:
    // Each step runs only if the one before produced its object, and the destructor releases only
    // what was obtained.
    Cimv2()
    {
        EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWbemLocator, reinterpret_cast<void**>(&locator_)),
                  S_OK);
        if (!locator_) return;
        BSTR name = SysAllocString(L"ROOT\\CIMV2");
        EXPECT_EQ(locator_->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                          &services_),
                  S_OK);
        SysFreeString(name);
        // Call-level authentication with impersonation is set on the services proxy before any
        // query goes through it.
        if (services_) {
            EXPECT_EQ(CoSetProxyBlanket(services_, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                        RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE,
                                        nullptr, EOAC_NONE),
                      S_OK);
        }
    }
    // Released in the reverse order of their creation.
    ~Cimv2()
    {
        if (services_) services_->Release();
        if (locator_) locator_->Release();
    }
    Cimv2(const Cimv2&) = delete;
    Cimv2& operator=(const Cimv2&) = delete;

    IWbemLocator* Locator() const { return locator_; }

    // Both BSTRs are allocated for the call and freed after it whatever the answer; the caller
    // owns and releases the enumerator.
    HRESULT Query(const wchar_t* language, const wchar_t* text,
                  IEnumWbemClassObject** objects) const
    {
        BSTR lang = SysAllocString(language);
        BSTR query = SysAllocString(text);
        // Forward-only with immediate return: the call may come back before any result exists,
        // Next then waits for results, and the enumerator cannot be reset.
        const HRESULT answer = services_->ExecQuery(
            lang, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, objects);
        SysFreeString(query);
        SysFreeString(lang);
        return answer;
    }

private:
    IWbemLocator* locator_ = nullptr;
    IWbemServices* services_ = nullptr;
};

}  // namespace

TEST(Win32Com, ApartmentIsKeptPerThreadAndCountsItsJoins)
{
    OnNewThread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // A second join of the same apartment succeeds with S_FALSE and is counted.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        // Asking for the other apartment fails; a failed join is not counted, so two
        // CoUninitialize calls end the two successful ones.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        // Left for good: the thread may join the other apartment now.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
    });
    // A fresh thread starts uninitialised, so its first join returns S_OK whatever earlier threads
    // did.
    OnNewThread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    });
}

TEST(Win32Com, OnlyKnownClassesAreCreatedAndNotAggregated)
{
    const Apartment apartment;
    const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Preset to a non-null value so that the check below shows the failed call clearing the out
    // pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    IUnknown* locator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
    IWbemLocator* asLocator = nullptr;
    EXPECT_EQ(locator->QueryInterface(IID_IWbemLocator, reinterpret_cast<void**>(&asLocator)),
              S_OK);
    IWbemServices* notThere = nullptr;
    // The locator does not implement the services interface, and a refused QueryInterface sets its
    // out pointer to null.
    EXPECT_EQ(locator->QueryInterface(IID_IWbemServices, reinterpret_cast<void**>(&notThere)),
              E_NOINTERFACE);
    EXPECT_EQ(notThere, nullptr);
    asLocator->Release();
    locator->Release();
}

TEST(Win32Wmi, QueriesOfAdapterConfigurationsAndTheirProperties)
{
    const Apartment apartment;
    const Cimv2 cimv2;
    IEnumWbemClassObject* objects = nullptr;
    ASSERT_EQ(cimv2.Query(L"WQL", L"SELECT * FROM Win32_NetworkAdapterConfiguration", &objects),
              S_OK);
    IWbemClassObject* object = nullptr;
    ULONG returned = 0;
    // WBEM_INFINITE lets Next wait for the first object of a query that returned immediately.
    ASSERT_EQ(objects->Next(WBEM_INFINITE, 1, &object, &returned), S_OK);
    ASSERT_EQ(returned, 1u);

    VARIANT value;
    VariantInit(&value);
    // Get needs an initialised VARIANT and overwrites it, so each result is cleared before the
    // next Get to free its BSTR.
    EXPECT_EQ(object->Get(L"IPEnabled", 0, &value, nullptr, nullptr), S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(object->Get(L"SettingID", 0, &value, nullptr, nullptr), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(VariantClear(&value), S_OK);
    // VariantClear leaves VT_EMPTY, so the value is ready for the next Get.
    EXPECT_EQ(value.vt, VT_EMPTY);
    // A property the class does not have, as InterfaceIndex before Windows 6.
    EXPECT_EQ(object->Get(L"QxNoSuchProperty", 0, &value, nullptr, nullptr),
              static_cast<HRESULT>(WBEM_E_NOT_FOUND));
    object->Release();

    // Drained: no object, and WBEM_S_FALSE.
    for (;;) {
        object = nullptr;
        const HRESULT answer = objects->Next(WBEM_INFINITE, 1, &object, &returned);
        // WBEM_S_FALSE is a success code, so the loop ends on the count of returned objects and
        // not on a failed HRESULT.
        if (returned == 0) {
            EXPECT_EQ(answer, static_cast<HRESULT>(WBEM_S_FALSE));
            break;
        }
        object->Release();
    }
    objects->Release();
}

TEST(Win32Wmi, RefusesAnotherNamespaceOrQueryLanguage)
{
    const Apartment apartment;
    const Cimv2 cimv2;
    // The locator is used directly below, so the test stops if the fixture could not create it.
    ASSERT_NE(cimv2.Locator(), nullptr);
    BSTR name = SysAllocString(L"ROOT\\QX_NO_SUCH_NAMESPACE");
    IWbemServices* services = nullptr;
    EXPECT_TRUE(FAILED(cimv2.Locator()->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr,
                                                      nullptr, &services)));
    // A failed connection leaves the out pointer null.
    EXPECT_EQ(services, nullptr);
    SysFreeString(name);

    IEnumWbemClassObject* objects = nullptr;
    EXPECT_TRUE(
        FAILED(cimv2.Query(L"QXQL", L"SELECT * FROM Win32_NetworkAdapterConfiguration", &objects)));
    // An unknown query language is refused before any enumerator is handed out.
    EXPECT_EQ(objects, nullptr);
}

TEST(Win32Automation, StringsAndArraysOfStrings)
{
    BSTR text = SysAllocString(L"02:FC:00:00:00:01");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 17u);
    EXPECT_EQ(std::wstring(text), L"02:FC:00:00:00:01");
    SysFreeString(text);
    // Freeing a null BSTR does nothing, and allocating from a null source gives a null BSTR.
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);

    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_BSTR;
    value.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(value.parray, nullptr);
    for (LONG i = 0; i < 2; ++i) {
        BSTR element = SysAllocString(i ? L"fe80::1" : L"192.0.2.2");
        // The array keeps its own copy, so the element can be freed at once without touching the
        // stored string.
        EXPECT_EQ(SafeArrayPutElement(value.parray, &i, element), S_OK);  // stores a copy
        SysFreeString(element);
    }
    EXPECT_EQ(SafeArrayGetDim(value.parray), 1u);
    LONG lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(value.parray, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(value.parray, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 1);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(value.parray, &data), S_OK);
    EXPECT_EQ(std::wstring(static_cast<BSTR*>(data)[1]), L"fe80::1");
    // The array cannot be destroyed while AccessData holds its lock, so Unaccess has to come
    // before the clear below.
    EXPECT_EQ(SafeArrayDestroy(value.parray), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(value.parray), S_OK);
    EXPECT_EQ(VariantClear(&value), S_OK);  // frees the array and its strings
    EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST(Win32Automation, StringsOfAGivenLength)
{
    // Copies the first nine characters and adds a terminator after them.
    BSTR part = SysAllocStringLen(L"192.0.2.20", 9);  // cut, and ended after the length
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(SysStringLen(part), 9u);
    EXPECT_EQ(std::wstring(part), L"192.0.2.2");
    SysFreeString(part);

    // The length, not the first zero, sets the size, so characters after an embedded zero are
    // copied.
    BSTR inner = SysAllocStringLen(L"a\0b", 3);  // a zero inside is kept
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(SysStringLen(inner), 3u);
    EXPECT_EQ(inner[2], L'b');
    EXPECT_EQ(inner[3], L'\0');
    SysFreeString(inner);

    // With no source only the terminator is written; the four characters before it are not
    // initialised and are not read here.
    BSTR room = SysAllocStringLen(nullptr, 4);  // room for four, ended after them
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(SysStringLen(room), 4u);
    EXPECT_EQ(room[4], L'\0');
    SysFreeString(room);

    // A length whose bytes the string's count cannot hold gives no string.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Win32Strings, WsprintfWReadsPercentSAsAWideString)
{
    wchar_t text[200];
    const GUID guid = {0x0000ABCD, 0x12, 0xF00D, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};
    // %08X, %04hX and %02X format the GUID's DWORD, WORDs and bytes in upper-case hex padded with
    // zeros, e.g. Data2 0x12 as 0012.
    const int written = wsprintfW(
        text,
        L"ServiceName='%s' AND SettingID='{%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X}'",
        L"QXANWAP", guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
        guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    const std::wstring expected =
        L"ServiceName='QXANWAP' AND SettingID='{0000ABCD-0012-F00D-A0B1-C2D3E4F50617}'";
    EXPECT_EQ(std::wstring(text), expected);
    // The return value counts the characters written, without the terminator.
    EXPECT_EQ(written, static_cast<int>(expected.size()));
    // In wsprintfW %S takes a narrow string, the reverse of %s.
    wsprintfW(text, L"%02X:%02X|%S", 0x02, 0xFC, "narrow");
    EXPECT_EQ(std::wstring(text), L"02:FC|narrow");
}
