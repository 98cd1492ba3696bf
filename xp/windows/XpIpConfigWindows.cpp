// The socket headers (through XpAdapterAddressList.h) come before <windows.h>.
#include "xp/windows/XpAdapterAddressList.h"

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include "xp/windows/XpIpConfigWindows.h"

#include "xp/XpIpAddress.h"
#include "xp/windows/XpNetworkWindows.h"

#include <cstring>
#include <new>

namespace {

// Unicast addresses with their prefixes and the gateways, no names.
constexpr ULONG kAdapterListFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                    GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_PREFIX |
                                    GAA_FLAG_SKIP_FRIENDLY_NAME | GAA_FLAG_INCLUDE_GATEWAYS;

// Writes the entry's first address of addressKind to address: for IPv4 the
// first address, for IPv6 the first of the kind, each examined one written
// before it is tested.
bool TakeAddress(const IP_ADAPTER_ADDRESSES& entry, int addressKind, uint8_t* address)
{
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = entry.FirstUnicastAddress; unicast;
         unicast = unicast->Next) {
        const SOCKADDR* sockaddr = unicast->Address.lpSockaddr;
        if (!sockaddr) continue;
        if (addressKind == QXAPI_IPKIND_IPV4) {
            if (sockaddr->sa_family != AF_INET) continue;
            XpCopyIpv4(reinterpret_cast<const uint8_t*>(
                           &reinterpret_cast<const SOCKADDR_IN*>(sockaddr)->sin_addr),
                       address);
            return true;
        }
        if (sockaddr->sa_family != AF_INET6) continue;
        XpCopyIpv6(reinterpret_cast<const SOCKADDR_IN6*>(sockaddr)->sin6_addr.u.Byte, address);
        if (XpIpv6MatchesKind(addressKind, address)) return true;
    }
    return false;
}

}  // namespace

QxStatus XpIpConfigFromAdapterList(const uint8_t mac[6], int addressKind, uint8_t* address,
                                   int* interfaceIndex)
{
    XpAdapterAddressList list;
    const QxStatus status = list.Read(addressKind != QXAPI_IPKIND_IPV4, kAdapterListFlags);
    if (status != QXAPI_OK) return status;
    bool seen = false;
    for (const IP_ADAPTER_ADDRESSES* entry = list.First(); entry; entry = entry->Next) {
        if (!XpAdapterAddressList::Matches(*entry, mac)) continue;
        seen = true;
        const bool taken = !address || TakeAddress(*entry, addressKind, address);
        if (interfaceIndex) *interfaceIndex = static_cast<int>(entry->IfIndex);
        if (taken) return QXAPI_OK;
    }
    return seen ? QXAPI_E_NO_IP_CONFIG : QXAPI_E_ADAPTER_NOT_FOUND;
}

namespace {

// One reference to a COM object, released when it goes.
template <class Interface>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { Reset(); }

    Interface* Get() const { return object_; }
    Interface* operator->() const { return object_; }
    // Where a call that hands out a reference puts it; any held one goes first.
    Interface** Out()
    {
        Reset();
        return &object_;
    }
    void Reset()
    {
        if (object_) object_->Release();
        object_ = nullptr;
    }

private:
    Interface* object_ = nullptr;
};

// A BSTR copy of a text, freed when it goes. Memory exhaustion raises
// std::bad_alloc, as it does elsewhere in the library.
class Bstr {
public:
    explicit Bstr(const wchar_t* text) : text_(SysAllocString(text))
    {
        if (!text_) throw std::bad_alloc();
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(text_); }
    BSTR Get() const { return text_; }

private:
    BSTR text_;
};

// One property value of a WMI object, cleared before the next is read and
// when it goes.
class Property {
public:
    Property() { VariantInit(&value_); }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property() { VariantClear(&value_); }

    // Reads name; the answer of IWbemClassObject::Get.
    HRESULT Read(IWbemClassObject* object, const wchar_t* name)
    {
        VariantClear(&value_);
        return object->Get(name, 0, &value_, nullptr, nullptr);
    }
    // Whether the last read answered WBEM_S_NO_ERROR with a value.
    bool ReadWell(HRESULT answer) const
    {
        return answer == static_cast<HRESULT>(WBEM_S_NO_ERROR) && value_.vt != VT_NULL;
    }
    const VARIANT& Value() const { return value_; }

private:
    VARIANT value_;
};

// The texts of an array property, accessed while the object lives. Empty,
// with Accessed() false, when the value is no array of texts or its data
// cannot be accessed.
class TextArray {
public:
    explicit TextArray(const VARIANT& value)
    {
        if (value.vt != (VT_ARRAY | VT_BSTR) || !value.parray || SafeArrayGetDim(value.parray) != 1)
            return;
        LONG lower = 0, upper = -1;
        if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) ||
            FAILED(SafeArrayGetUBound(value.parray, 1, &upper)))
            return;
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(value.parray, &data))) return;
        array_ = value.parray;
        texts_ = static_cast<BSTR*>(data);
        count_ = upper >= lower ? upper - lower + 1 : 0;
    }
    TextArray(const TextArray&) = delete;
    TextArray& operator=(const TextArray&) = delete;
    ~TextArray()
    {
        if (array_) SafeArrayUnaccessData(array_);
    }

    bool Accessed() const { return array_ != nullptr; }
    LONG Count() const { return count_; }
    // Text i, counted from the array's first element; a null element reads as empty.
    const wchar_t* At(LONG i) const { return texts_[i] ? texts_[i] : L""; }

private:
    SAFEARRAY* array_ = nullptr;
    BSTR* texts_ = nullptr;
    LONG count_ = 0;
};

// Joins the calling thread to the multithreaded apartment for one call and
// leaves it again when the call ends, unless the thread already belonged to
// a single-threaded apartment, which it keeps.
class ComApartment {
public:
    ComApartment() : answer_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment()
    {
        if (Owed()) CoUninitialize();
    }
    bool Usable() const { return Owed() || answer_ == RPC_E_CHANGED_MODE; }

private:
    bool Owed() const { return answer_ == S_OK || answer_ == S_FALSE; }
    const HRESULT answer_;
};

const wchar_t kGuidService[] = L"QXANWAP";  // the adapter network driver's adapters
const wchar_t kMacService[] = L"QxaNw";     // the network driver's adapters
constexpr int kQueryLength = 200;

// The adapter driver's GUID for mac and port. The reply must fill all 16
// bytes: a shorter one would hand back bytes nobody wrote as part of the
// GUID that the query then names.
QxStatus GetAdapterGuid(const uint8_t mac[6], int port, GUID* guid)
{
    const HANDLE device = XpOpenAdapterDriver();
    if (device == INVALID_HANDLE_VALUE) return QXAPI_E_ADAPTER_QUERY;
    uint8_t input[12] = {};
    std::memcpy(input, mac, 6);
    const uint32_t portBits = static_cast<uint32_t>(port);
    for (int i = 0; i < 4; ++i)
        input[8 + i] = static_cast<uint8_t>(portBits >> (8 * i));  // little-endian
    uint8_t output[16] = {};
    DWORD returned = 0;
    const BOOL done = DeviceIoControl(device, QXAPI_IOCTL_NW_ADAPTER_GUID, input, sizeof input,
                                      output, sizeof output, &returned, nullptr);
    // Read before CloseHandle, which may change it.
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    CloseHandle(device);
    if (!done)
        return error == QXAPI_NW_STATUS_NO_SUCH_PORT ? QXAPI_E_NO_SUCH_PORT : QXAPI_E_ADAPTER_QUERY;
    if (returned != sizeof output) return QXAPI_E_ADAPTER_QUERY;
    std::memcpy(guid, output, sizeof output);
    return QXAPI_OK;
}

bool RunQuery(IWbemServices* services, const wchar_t* query, IEnumWbemClassObject** result)
{
    const Bstr language(L"WQL");
    const Bstr text(query);
    return SUCCEEDED(services->ExecQuery(language.Get(), text.Get(),
                                         WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                         nullptr, result));
}

bool QueryAdapterByGuid(IWbemServices* services, const GUID* guid, const wchar_t* serviceName,
                        IEnumWbemClassObject** result)
{
    wchar_t query[kQueryLength];
    wsprintfW(query,
              L"SELECT * FROM Win32_NetworkAdapterConfiguration WHERE ServiceName='%s' AND "
              L"SettingID='{%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X}'",
              serviceName, guid->Data1, guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1],
              guid->Data4[2], guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6],
              guid->Data4[7]);
    return RunQuery(services, query, result);
}

bool QueryAdapterByMac(IWbemServices* services, const uint8_t mac[6], const wchar_t* serviceName,
                       IEnumWbemClassObject** result)
{
    wchar_t query[kQueryLength];
    wsprintfW(query,
              L"SELECT * FROM Win32_NetworkAdapterConfiguration WHERE ServiceName='%s' AND "
              L"MACAddress='%02X:%02X:%02X:%02X:%02X:%02X'",
              serviceName, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return RunQuery(services, query, result);
}

// The query for the adapter: by the GUID the adapter driver gives for mac
// and port or, without the driver and with port 0, by mac.
QxStatus FindAdapter(IWbemServices* services, const uint8_t mac[6], int port,
                     IEnumWbemClassObject** result)
{
    GUID guid;
    const QxStatus status = GetAdapterGuid(mac, port, &guid);
    if (status == QXAPI_OK)
        return QueryAdapterByGuid(services, &guid, kGuidService, result) ? QXAPI_OK
                                                                         : QXAPI_E_ADAPTER_QUERY;
    if (port != 0) return status;
    return QueryAdapterByMac(services, mac, kMacService, result) ? QXAPI_OK
                                                                 : QXAPI_E_ADAPTER_NOT_FOUND;
}

bool IsIpEnabled(IWbemClassObject* object)
{
    Property enabled;
    return enabled.ReadWell(enabled.Read(object, L"IPEnabled")) && enabled.Value().vt == VT_BOOL &&
           enabled.Value().boolVal != 0;
}

// The first IP-enabled object of the query; every other one it takes is
// released at once.
void TakeFirstIpEnabled(IEnumWbemClassObject* objects, ComRef<IWbemClassObject>* adapter)
{
    for (;;) {
        ComRef<IWbemClassObject> object;
        ULONG returned = 0;
        objects->Next(WBEM_INFINITE, 1, object.Out(), &returned);
        if (returned == 0 || !object.Get()) return;
        if (!IsIpEnabled(object.Get())) continue;
        *adapter->Out() = object.Get();
        object.Get()->AddRef();
        return;
    }
}

// An address text of the family: IPv4 as "%i.%i.%i.%i" reads it, IPv6 as
// XpParseIpv6 does; with kindTest, an IPv6 address must be of addressKind.
bool ReadAddressText(const wchar_t* text, int addressKind, bool kindTest, uint8_t bytes[16])
{
    if (addressKind == QXAPI_IPKIND_IPV4) return XpReadIpv4Text(text, bytes);
    return XpParseIpv6(text, bytes) && (!kindTest || XpIpv6MatchesKind(addressKind, bytes));
}

bool ReadInterfaceIndex(IWbemClassObject* adapter, int* interfaceIndex)
{
    Property index;
    const HRESULT answer = index.Read(adapter, L"InterfaceIndex");
    if (answer == static_cast<HRESULT>(WBEM_E_NOT_FOUND)) {
        *interfaceIndex = 0;
        return true;
    }
    if (!index.ReadWell(answer) || (index.Value().vt != VT_I4 && index.Value().vt != VT_UI4))
        return false;
    *interfaceIndex = static_cast<int>(index.Value().lVal);
    return true;
}

// The first address of the kind and its position in IPAddress, or -1.
LONG ReadAddress(IWbemClassObject* adapter, int addressKind, uint8_t* address)
{
    Property addresses;
    if (!addresses.ReadWell(addresses.Read(adapter, L"IPAddress"))) return -1;
    const TextArray texts(addresses.Value());
    for (LONG i = 0; i < texts.Count(); ++i) {
        uint8_t bytes[16];
        if (!ReadAddressText(texts.At(i), addressKind, true, bytes)) continue;
        if (address) std::memcpy(address, bytes, addressKind == QXAPI_IPKIND_IPV4 ? 4 : 16);
        return i;
    }
    return -1;
}

bool ReadSubnet(IWbemClassObject* adapter, int addressKind, LONG position, uint8_t* subnet)
{
    Property subnets;
    if (!subnets.ReadWell(subnets.Read(adapter, L"IPSubnet"))) return false;
    const TextArray texts(subnets.Value());
    if (!texts.Accessed()) return true;
    if (position >= texts.Count()) return false;
    if (addressKind == QXAPI_IPKIND_IPV4) return XpReadIpv4Text(texts.At(position), subnet);
    unsigned prefixLength = 0;
    return XpReadPrefixLength(texts.At(position), &prefixLength) &&
           XpPrefixToMask(true, prefixLength, subnet);
}

void ReadGateway(IWbemClassObject* adapter, int addressKind, uint8_t* gateway)
{
    const size_t size = addressKind == QXAPI_IPKIND_IPV4 ? 4 : 16;
    std::memset(gateway, 0, size);
    Property gateways;
    if (!gateways.ReadWell(gateways.Read(adapter, L"DefaultIPGateway"))) return;
    const TextArray texts(gateways.Value());
    for (LONG i = 0; i < texts.Count(); ++i) {
        uint8_t bytes[16];
        if (!ReadAddressText(texts.At(i), addressKind, false, bytes)) continue;
        std::memcpy(gateway, bytes, size);
        return;
    }
}

}  // namespace

HANDLE XpOpenAdapterDriver()
{
    return CreateFileA(QXAPI_NW_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool XpReadAdapterIpConfig(IWbemClassObject* adapter, int addressKind, uint8_t* address,
                           uint8_t* subnet, uint8_t* gateway, int* interfaceIndex)
{
    if (interfaceIndex && !ReadInterfaceIndex(adapter, interfaceIndex)) return false;
    const LONG position = ReadAddress(adapter, addressKind, address);
    if (position < 0) return false;
    if (subnet && !ReadSubnet(adapter, addressKind, position, subnet)) return false;
    if (gateway) ReadGateway(adapter, addressKind, gateway);
    return true;
}

QxStatus XpIpConfigFromWmi(const uint8_t mac[6], int port, int addressKind, uint8_t* address,
                           uint8_t* subnet, uint8_t* gateway, int* interfaceIndex)
{
    if (!mac) return QXAPI_E_FAILED;
    // Declared in this order, the objects are released in the reverse one,
    // and the apartment is left last.
    const ComApartment apartment;
    if (!apartment.Usable()) return QXAPI_E_WMI;
    ComRef<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(locator.Out()))))
        return QXAPI_E_WMI;
    ComRef<IWbemServices> services;
    const Bstr cimv2(L"ROOT\\CIMV2");
    if (FAILED(locator->ConnectServer(cimv2.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      services.Out())))
        return QXAPI_E_WMI;
    if (FAILED(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                 EOAC_NONE)))
        return QXAPI_E_WMI;

    ComRef<IWbemClassObject> adapter;
    {
        ComRef<IEnumWbemClassObject> objects;
        const QxStatus status = FindAdapter(services.Get(), mac, port, objects.Out());
        if (status != QXAPI_OK) return status;
        TakeFirstIpEnabled(objects.Get(), &adapter);
    }
    if (!adapter.Get()) return QXAPI_E_ADAPTER_NOT_FOUND;
    return XpReadAdapterIpConfig(adapter.Get(), addressKind, address, subnet, gateway,
                                 interfaceIndex)
               ? QXAPI_OK
               : QXAPI_E_NO_IP_CONFIG;
}
