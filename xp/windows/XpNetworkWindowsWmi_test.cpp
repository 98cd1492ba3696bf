// The WMI road of the IP configuration on simulated WMI objects: every
// status, injected failures at each COM and WMI step, and what the call
// leaves behind (the thread's COM state, objects, strings).
#include "xp/windows/XpNetworkWindows.h"

#include "xp/XpIpAddress.h"

#include <w32sim/network.h>
#include <w32sim/wmi.h>

#include <objbase.h>
#include <wbemidl.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using w32sim::ComStep;
using w32sim::WmiObject;
using w32sim::WmiValue;

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr uint8_t kOtherMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};

// The network driver's adapter with kMac, as WMI lists it.
WmiObject Adapter()
{
    return {
        {L"ServiceName", WmiValue::String(L"QxaNw")},
        {L"MACAddress", WmiValue::String(L"02:00:00:00:00:0A")},
        {L"SettingID", WmiValue::String(L"{00000007-0000-0000-0000-000000000000}")},
        {L"IPEnabled", WmiValue::Bool(true)},
        {L"InterfaceIndex", WmiValue::Int32(7)},
        {L"IPAddress", WmiValue::Strings({L"fe80::1", L"192.168.1.10", L"2001:db8::1"})},
        {L"IPSubnet", WmiValue::Strings({L"64", L"255.255.255.0", L"48"})},
        {L"DefaultIPGateway", WmiValue::Strings({L"fe80::ff", L"192.168.1.1"})},
    };
}

Bytes Ones(int bytes, int of)
{
    Bytes mask(of, 0);
    for (int i = 0; i < bytes; ++i) mask[i] = 0xFF;
    return mask;
}

Bytes V6(const char* text)
{
    const w32sim::NetAddress a = w32sim::Ipv6(text);
    return Bytes(a.bytes.begin(), a.bytes.end());
}

struct Outputs {
    QxStatus status;
    Bytes address, subnet, gateway;
    int index;
};

class XpNetworkWmi : public ::testing::Test {
protected:
    void TearDown() override
    {
        w32sim::UseLiveWmi();
        w32sim::UseLiveNetwork();
    }

    static void Simulate(std::vector<WmiObject> objects, std::map<ComStep, HRESULT> failures = {})
    {
        w32sim::Wmi wmi;
        wmi.adapterConfigurations = std::move(objects);
        wmi.failures = std::move(failures);
        w32sim::SimulateWmi(wmi);
    }

    // GetIpConfig with every output (filled with 0xEE first), checking that
    // the call left no COM object or string behind and the thread's COM
    // state as it was.
    static Outputs Query(int kind, int port = 0, const uint8_t* mac = kMac)
    {
        const long objects = w32sim::LiveComObjects();
        const long strings = w32sim::LiveBstrs();
        const w32sim::ComThreadState before = w32sim::CurrentComState();
        const int size = kind == QXAPI_IPKIND_IPV4 ? 4 : 16;
        Outputs out{0, Bytes(size, 0xEE), Bytes(size, 0xEE), Bytes(size, 0xEE), -1};
        XpNetworkWindows net;
        out.status = net.GetIpConfig(mac, port, kind, out.address.data(), out.subnet.data(),
                                     out.gateway.data(), &out.index);
        EXPECT_EQ(w32sim::LiveComObjects(), objects);
        EXPECT_EQ(w32sim::LiveBstrs(), strings);
        const w32sim::ComThreadState after = w32sim::CurrentComState();
        EXPECT_EQ(after.initializations, before.initializations);
        EXPECT_EQ(after.multithreaded, before.multithreaded);
        return out;
    }
};

TEST_F(XpNetworkWmi, ReadsTheAdapterFoundByMacAmongTheNetworkDriversAdapters)
{
    Simulate({Adapter()});
    const Outputs v4 = Query(QXAPI_IPKIND_IPV4);
    ASSERT_EQ(v4.status, QXAPI_OK);
    EXPECT_EQ(v4.address, (Bytes{192, 168, 1, 10}));
    EXPECT_EQ(v4.subnet, (Bytes{255, 255, 255, 0}));  // the element at the address's position
    EXPECT_EQ(v4.gateway, (Bytes{192, 168, 1, 1}));
    EXPECT_EQ(v4.index, 7);
    ASSERT_EQ(w32sim::WmiQueries().size(), 1u);
    EXPECT_EQ(w32sim::WmiQueries()[0],
              L"SELECT * FROM Win32_NetworkAdapterConfiguration WHERE "
              L"ServiceName='QxaNw' AND MACAddress='02:00:00:00:00:0A'");

    const Outputs linkLocal = Query(QXAPI_IPKIND_IPV6_LINKLOCAL);
    ASSERT_EQ(linkLocal.status, QXAPI_OK);
    EXPECT_EQ(linkLocal.address, V6("fe80::1"));
    EXPECT_EQ(linkLocal.subnet, Ones(8, 16));
    EXPECT_EQ(linkLocal.gateway, V6("fe80::ff"));

    const Outputs global = Query(QXAPI_IPKIND_IPV6_GLOBAL);
    ASSERT_EQ(global.status, QXAPI_OK);
    EXPECT_EQ(global.address, V6("2001:db8::1"));
    EXPECT_EQ(global.subnet, Ones(6, 16));

    EXPECT_EQ(Query(QXAPI_IPKIND_IPV6_UNIQUELOCAL).status, QXAPI_E_NO_IP_CONFIG);
}

TEST_F(XpNetworkWmi, OptionalValuesAndValuesThatDoNotRead)
{
    struct Case {
        const char* what;
        std::wstring property;
        WmiValue value;
        bool remove;
        QxStatus status;
    } cases[] = {
        {"no InterfaceIndex, as before Windows 6", L"InterfaceIndex", {}, true, QXAPI_OK},
        {"InterfaceIndex null", L"InterfaceIndex", WmiValue::Null(), false, QXAPI_E_NO_IP_CONFIG},
        {"InterfaceIndex fails", L"InterfaceIndex", WmiValue::Error(WBEM_E_FAILED), false,
         QXAPI_E_NO_IP_CONFIG},
        {"no gateway", L"DefaultIPGateway", WmiValue::Null(), false, QXAPI_OK},
        {"subnets not accessible", L"IPSubnet", WmiValue::InaccessibleStrings({L"x"}), false,
         QXAPI_OK},
        {"no subnet at the position", L"IPSubnet", WmiValue::Strings({L"64"}), false,
         QXAPI_E_NO_IP_CONFIG},
        {"subnet unreadable", L"IPSubnet", WmiValue::Strings({L"64", L"mask"}), false,
         QXAPI_E_NO_IP_CONFIG},
        {"subnets null", L"IPSubnet", WmiValue::Null(), false, QXAPI_E_NO_IP_CONFIG},
        {"addresses not accessible", L"IPAddress", WmiValue::InaccessibleStrings({L"192.168.1.10"}),
         false, QXAPI_E_NO_IP_CONFIG},
        {"no IPv4 address", L"IPAddress", WmiValue::Strings({L"fe80::1"}), false,
         QXAPI_E_NO_IP_CONFIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WmiObject adapter = Adapter();
        if (c.remove)
            adapter.erase(c.property);
        else
            adapter[c.property] = c.value;
        Simulate({adapter});
        const Outputs out = Query(QXAPI_IPKIND_IPV4);
        EXPECT_EQ(out.status, c.status);
        if (c.status != QXAPI_OK) continue;
        EXPECT_EQ(out.index, c.remove ? 0 : 7);
        EXPECT_EQ(out.gateway,
                  c.property == L"DefaultIPGateway" ? Bytes(4, 0) : (Bytes{192, 168, 1, 1}));
        EXPECT_EQ(out.subnet,
                  c.property == L"IPSubnet" ? Bytes(4, 0xEE) : (Bytes{255, 255, 255, 0}));
    }
}

TEST_F(XpNetworkWmi, TakesTheFirstIpEnabledObject)
{
    WmiObject disabled = Adapter();
    disabled[L"IPEnabled"] = WmiValue::Bool(false);
    disabled[L"IPAddress"] = WmiValue::Strings({L"10.0.0.1"});
    WmiObject unknown = Adapter();
    unknown[L"IPEnabled"] = WmiValue::Null();
    unknown[L"IPAddress"] = WmiValue::Strings({L"10.0.0.2"});
    Simulate({disabled, unknown, Adapter()});
    const Outputs out = Query(QXAPI_IPKIND_IPV4);
    EXPECT_EQ(out.status, QXAPI_OK);
    EXPECT_EQ(out.address, (Bytes{192, 168, 1, 10}));

    Simulate({disabled, unknown});
    EXPECT_EQ(Query(QXAPI_IPKIND_IPV4).status, QXAPI_E_ADAPTER_NOT_FOUND);
    Simulate({Adapter()});
    EXPECT_EQ(Query(QXAPI_IPKIND_IPV4, 0, kOtherMac).status, QXAPI_E_ADAPTER_NOT_FOUND);
    WmiObject otherService = Adapter();
    otherService[L"ServiceName"] = WmiValue::String(L"e1000e");
    Simulate({otherService});
    EXPECT_EQ(Query(QXAPI_IPKIND_IPV4).status, QXAPI_E_ADAPTER_NOT_FOUND);
}

TEST_F(XpNetworkWmi, EachFailingStepHasItsStatus)
{
    const struct {
        ComStep step;
        HRESULT error;
        QxStatus status;
    } cases[] = {
        {ComStep::CoInitializeEx, E_OUTOFMEMORY, QXAPI_E_WMI},
        {ComStep::CoCreateInstance, REGDB_E_CLASSNOTREG, QXAPI_E_WMI},
        {ComStep::ConnectServer, WBEM_E_INVALID_NAMESPACE, QXAPI_E_WMI},
        {ComStep::CoSetProxyBlanket, E_INVALIDARG, QXAPI_E_WMI},
        {ComStep::ExecQuery, WBEM_E_INVALID_QUERY, QXAPI_E_ADAPTER_NOT_FOUND},
        {ComStep::Next, WBEM_E_FAILED, QXAPI_E_ADAPTER_NOT_FOUND},
    };
    for (const auto& c : cases) {
        Simulate({Adapter()}, {{c.step, c.error}});
        const Outputs out = Query(QXAPI_IPKIND_IPV4);
        EXPECT_EQ(out.status, c.status) << static_cast<int>(c.step);
        EXPECT_EQ(out.address, Bytes(4, 0xEE));
    }
}

TEST_F(XpNetworkWmi, WithAPortAndNoAdapterDriverTheQueryFails)
{
    Simulate({Adapter()});
    EXPECT_EQ(Query(QXAPI_IPKIND_IPV4, 5).status, QXAPI_E_ADAPTER_QUERY);
    EXPECT_TRUE(w32sim::WmiQueries().empty());
}

TEST_F(XpNetworkWmi, NullMacAddressFailsOnEitherRoad)
{
    Simulate({Adapter()});
    XpNetworkWindows net;
    uint8_t address[4], subnet[4];
    EXPECT_EQ(net.GetIpConfig(nullptr, 0, QXAPI_IPKIND_IPV4, nullptr, subnet, nullptr, nullptr),
              QXAPI_E_FAILED);
    EXPECT_EQ(net.GetIpConfig(nullptr, 0, QXAPI_IPKIND_IPV4, address, nullptr, nullptr, nullptr),
              QXAPI_E_FAILED);
    EXPECT_EQ(w32sim::CoInitializeCalls(), 0);
}

TEST_F(XpNetworkWmi, AnAddressOfTheKindMustExistEvenWithoutAnAddressPointer)
{
    Simulate({Adapter()});
    XpNetworkWindows net;
    uint8_t gateway[16];
    EXPECT_EQ(net.GetIpConfig(kMac, 0, QXAPI_IPKIND_IPV4, nullptr, nullptr, gateway, nullptr),
              QXAPI_OK);
    EXPECT_EQ(
        net.GetIpConfig(kMac, 0, QXAPI_IPKIND_IPV6_UNIQUELOCAL, nullptr, nullptr, gateway, nullptr),
        QXAPI_E_NO_IP_CONFIG);
}

TEST_F(XpNetworkWmi, ThreadKeepsItsApartment)
{
    Simulate({Adapter()});
    for (DWORD mode : {DWORD{COINIT_APARTMENTTHREADED}, DWORD{COINIT_MULTITHREADED}}) {
        std::thread thread([mode] {
            ASSERT_EQ(CoInitializeEx(nullptr, mode), S_OK);
            EXPECT_EQ(Query(QXAPI_IPKIND_IPV4).status, QXAPI_OK);  // checks the state is kept
            CoUninitialize();
            EXPECT_EQ(w32sim::CurrentComState().initializations, 0);
        });
        thread.join();
    }
}

TEST_F(XpNetworkWmi, AdapterListRoadLeavesComAlone)
{
    w32sim::Network network;
    w32sim::NetInterface adapter;
    adapter.index = 7;
    adapter.mac.assign(kMac, kMac + 6);
    adapter.addresses = {w32sim::Ipv4("192.168.1.10")};
    network.interfaces = {adapter};
    w32sim::SimulateNetwork(network);
    Simulate({Adapter()});
    XpNetworkWindows net;
    uint8_t address[4];
    int index = 0;
    EXPECT_EQ(net.GetIpConfig(kMac, 0, QXAPI_IPKIND_IPV4, address, nullptr, nullptr, &index),
              QXAPI_OK);
    EXPECT_EQ(index, 7);
    EXPECT_EQ(w32sim::CoInitializeCalls(), 0);
}

}  // namespace
