// The network object on this machine, checked against `ip -j addr`. Under
// Wine the same tests read the same host through Wine's IP helper and WMI.
#include <winsock2.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include "xp/windows/XpNetworkWindows.h"

#include "testing/HostNetwork.h"
#include "testing/NetNamespace.h"
#include "xp/XpIpAddress.h"
#include "xp/windows/XpIpConfigWindows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

namespace {

using qxtest::HostAddress;
using qxtest::HostInterface;

std::vector<HostInterface> EthernetAdapters()
{
    std::vector<HostInterface> adapters;
    for (HostInterface& host : qxtest::ReadHostInterfaces(QX_HOST_IP_ADDR_FILE))
        if (host.linkType == "ether" && host.mac.size() == 6) adapters.push_back(std::move(host));
    return adapters;
}

// An Ethernet adapter that is up with an IPv4 address, which the IP
// configuration tests read; null when the machine has none.
const HostInterface* ConnectedAdapter(const std::vector<HostInterface>& adapters)
{
    for (const HostInterface& host : adapters)
        if (host.OperUp() && host.First(false)) return &host;
    return nullptr;
}

std::vector<uint8_t> Mask(bool ipv6, unsigned prefixLength)
{
    std::vector<uint8_t> mask(ipv6 ? 16 : 4);
    XpPrefixToMask(ipv6, prefixLength, mask.data());
    return mask;
}

}  // namespace

TEST(XpNetworkLive, EnumAdaptersListsThisHostsEthernetAdapters)
{
    const std::vector<HostInterface> adapters = EthernetAdapters();
    XpNetworkWindows net;
    XpAdapterEntry entries[64];
    int count = 0;
    ASSERT_EQ(net.EnumAdapters(64, &count, entries),
              adapters.empty() ? QXAPI_E_NOT_FOUND : QXAPI_OK);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(entries[i].interfaceIndex);
        const HostInterface* host = nullptr;
        for (const HostInterface& a : adapters)
            if (a.index == entries[i].interfaceIndex) host = &a;
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(entries[i].macLength, 6);
        EXPECT_EQ(0, std::memcmp(entries[i].mac, host->mac.data(), 6));
        const HostAddress* v4 = host->First(false);
        const std::array<uint8_t, 4> none{};
        EXPECT_EQ(0, std::memcmp(entries[i].ipv4, v4 ? v4->bytes.data() : none.data(), 4));
    }
    // Each adapter without an IPv4 address is listed: none is a duplicate.
    for (const HostInterface& host : adapters) {
        if (host.First(false)) continue;
        bool listed = false;
        for (int i = 0; i < count; ++i) listed |= entries[i].interfaceIndex == host.index;
        EXPECT_TRUE(listed) << host.name;
    }
}

TEST(XpNetworkLive, LinkStatusAndAddressesOfEachAdapter)
{
    XpNetworkWindows net;
    for (const HostInterface& host : EthernetAdapters()) {
        SCOPED_TRACE(host.name);
        bool up = !host.adminUp;
        ASSERT_EQ(net.GetLinkStatus(host.mac.data(), 0, 0, &up), QXAPI_OK);
        // Wine reports every interface enabled; both agree on the enabled ones.
        if (host.adminUp) {
            EXPECT_TRUE(up);
        }
        for (const HostAddress& address : host.addresses) {
            const QxStatus expected = host.OperUp() ? QXAPI_OK : QXAPI_E_ADDRESS_NOT_FOUND;
            EXPECT_EQ(net.AdapterHasAddress(address.ipv6, host.mac.data(), 0, address.bytes.data()),
                      expected)
                << address.text;
        }
    }
}

TEST(XpNetworkLive, IpConfigOfAnAdapterByTheAdapterList)
{
    const std::vector<HostInterface> adapters = EthernetAdapters();
    const HostInterface* host = ConnectedAdapter(adapters);
    if (!host) GTEST_SKIP() << "no Ethernet adapter is up with an IPv4 address";
    XpNetworkWindows net;
    for (int kind : {QXAPI_IPKIND_IPV4, QXAPI_IPKIND_IPV6_LINKLOCAL, QXAPI_IPKIND_IPV6_UNIQUELOCAL,
                     QXAPI_IPKIND_IPV6_GLOBAL}) {
        SCOPED_TRACE(kind);
        const HostAddress* expected = nullptr;
        for (const HostAddress& a : host->addresses) {
            const bool fits = kind == QXAPI_IPKIND_IPV4
                                  ? !a.ipv6
                                  : a.ipv6 && XpIpv6MatchesKind(kind, a.bytes.data());
            if (fits && !expected) expected = &a;
        }
        uint8_t address[16] = {};
        int index = -1;
        const QxStatus status =
            net.GetIpConfig(host->mac.data(), 0, kind, address, nullptr, nullptr, &index);
        EXPECT_EQ(index, host->index);
        if (!expected) {
            EXPECT_EQ(status, QXAPI_E_NO_IP_CONFIG);
            continue;
        }
        ASSERT_EQ(status, QXAPI_OK);
        EXPECT_EQ(0, std::memcmp(address, expected->bytes.data(), expected->ipv6 ? 16 : 4))
            << expected->text;
    }
}

// Without the adapter network driver, the WMI road looks for the adapter
// among the network driver's adapters, which this machine does not have.
TEST(XpNetworkLive, WmiRoadFindsNoAdapterOfTheNetworkDriverHere)
{
    const std::vector<HostInterface> adapters = EthernetAdapters();
    const HostInterface* host = ConnectedAdapter(adapters);
    if (!host) GTEST_SKIP() << "no Ethernet adapter is up with an IPv4 address";
    XpNetworkWindows net;
    uint8_t address[4], subnet[4];
    EXPECT_EQ(
        net.GetIpConfig(host->mac.data(), 0, QXAPI_IPKIND_IPV4, address, subnet, nullptr, nullptr),
        QXAPI_E_ADAPTER_NOT_FOUND);
    EXPECT_EQ(
        net.GetIpConfig(host->mac.data(), 3, QXAPI_IPKIND_IPV4, address, subnet, nullptr, nullptr),
        QXAPI_E_ADAPTER_QUERY);
}

namespace {

// This machine's Win32_NetworkAdapterConfiguration object with mac, read
// the way the WMI road reads its adapter.
class WmiAdapter {
public:
    explicit WmiAdapter(const std::vector<uint8_t>& mac)
    {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
        joined_ = true;
        IWbemLocator* locator = nullptr;
        if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWbemLocator, reinterpret_cast<void**>(&locator))))
            return;
        IWbemServices* services = nullptr;
        BSTR cimv2 = SysAllocString(L"ROOT\\CIMV2");
        BSTR wql = SysAllocString(L"WQL");
        BSTR query = SysAllocString(L"SELECT * FROM Win32_NetworkAdapterConfiguration");
        IEnumWbemClassObject* objects = nullptr;
        if (SUCCEEDED(locator->ConnectServer(cimv2, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                             &services)) &&
            SUCCEEDED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                        RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE,
                                        nullptr, EOAC_NONE)) &&
            SUCCEEDED(services->ExecQuery(wql, query, WBEM_FLAG_FORWARD_ONLY, nullptr, &objects))) {
            Find(objects, mac);
            objects->Release();
        }
        SysFreeString(query);
        SysFreeString(wql);
        SysFreeString(cimv2);
        if (services) services->Release();
        locator->Release();
    }
    ~WmiAdapter()
    {
        if (object_) object_->Release();
        if (joined_) CoUninitialize();
    }
    WmiAdapter(const WmiAdapter&) = delete;
    WmiAdapter& operator=(const WmiAdapter&) = delete;

    IWbemClassObject* Get() const { return object_; }

private:
    static std::wstring Lower(std::wstring text)
    {
        for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
        return text;
    }

    void Find(IEnumWbemClassObject* objects, const std::vector<uint8_t>& mac)
    {
        wchar_t wanted[18];
        swprintf(wanted, 18, L"%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                 mac[4], mac[5]);
        for (;;) {
            IWbemClassObject* object = nullptr;
            ULONG returned = 0;
            if (FAILED(objects->Next(WBEM_INFINITE, 1, &object, &returned)) || returned == 0)
                return;
            VARIANT value;
            VariantInit(&value);
            const bool match = SUCCEEDED(object->Get(L"MACAddress", 0, &value, nullptr, nullptr)) &&
                               value.vt == VT_BSTR && Lower(value.bstrVal) == wanted;
            VariantClear(&value);
            if (match) {
                object_ = object;
                return;
            }
            object->Release();
        }
    }

    bool joined_ = false;
    IWbemClassObject* object_ = nullptr;
};

}  // namespace

// Wine's WMI answers IPAddress, IPSubnet, DefaultIPGateway, MACAddress,
// IPEnabled and SettingID of this host's adapters but has no InterfaceIndex
// (nor ServiceName): the reading takes index 0 then, as for Windows before 6.
TEST(XpNetworkLive, WmiObjectOfAnAdapterReadsAsTheHostHasIt)
{
    const std::vector<HostInterface> adapters = EthernetAdapters();
    const HostInterface* host = ConnectedAdapter(adapters);
    if (!host) GTEST_SKIP() << "no Ethernet adapter is up with an IPv4 address";
    const WmiAdapter adapter(host->mac);
    ASSERT_NE(adapter.Get(), nullptr) << "no Win32_NetworkAdapterConfiguration for " << host->name;

    const HostAddress& v4 = *host->First(false);
    uint8_t address[4], subnet[4], gateway[4];
    int index = -1;
    ASSERT_TRUE(
        XpReadAdapterIpConfig(adapter.Get(), QXAPI_IPKIND_IPV4, address, subnet, gateway, &index));
    EXPECT_EQ(0, std::memcmp(address, v4.bytes.data(), 4)) << v4.text;
    EXPECT_EQ(std::vector<uint8_t>(subnet, subnet + 4), Mask(false, v4.prefixLength));
    EXPECT_TRUE(index == host->index || index == 0) << index;
    // A default gateway, when there is one, is on the adapter's network.
    const std::vector<uint8_t> mask = Mask(false, v4.prefixLength);
    if (gateway[0] | gateway[1] | gateway[2] | gateway[3]) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(gateway[i] & mask[i], v4.bytes[i] & mask[i]);
    }

    for (int kind :
         {QXAPI_IPKIND_IPV6_LINKLOCAL, QXAPI_IPKIND_IPV6_UNIQUELOCAL, QXAPI_IPKIND_IPV6_GLOBAL}) {
        const HostAddress* expected = nullptr;
        for (const HostAddress& a : host->addresses)
            if (!expected && a.ipv6 && XpIpv6MatchesKind(kind, a.bytes.data())) expected = &a;
        uint8_t v6[16], mask6[16];
        const bool read = XpReadAdapterIpConfig(adapter.Get(), kind, v6, mask6, nullptr, nullptr);
        EXPECT_EQ(read, expected != nullptr) << kind;
        if (!read || !expected) continue;
        EXPECT_EQ(0, std::memcmp(v6, expected->bytes.data(), 16)) << expected->text;
        EXPECT_EQ(std::vector<uint8_t>(mask6, mask6 + 16), Mask(true, expected->prefixLength));
    }
}

// Every case above once more, on a host whose adapters have labelled IPv4
// addresses (one of them the adapter's only one) and with a bridge without
// ports, which the kernel reports neither up nor down: in a network
// namespace of the test's own, where the machine allows one.
TEST(XpNetworkLive, EachCaseHoldsWithLabelledAddressesAndABridgeWithoutPorts)
{
    const qxtest::NetNamespace space;
    if (!space.Made()) GTEST_SKIP() << space.Why();
    std::string output;
    EXPECT_TRUE(space.RunTests("XpNetworkLive.*-*WithLabelledAddresses*", &output)) << output;
}
