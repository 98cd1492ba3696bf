// The adapter network driver's two requests, on a simulated driver: the
// version words and the adapter GUID that the WMI road looks its adapter up by.
#include "xp/windows/XpNetworkWindows.h"

#include "testing/SimAdapterDriver.h"
#include "xp/XpIpAddress.h"

#include <w32sim/network.h>
#include <w32sim/w32sim.h>
#include <w32sim/wmi.h>

#include <wbemidl.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using qxtest::SimAdapterDriver;
using w32sim::WmiObject;
using w32sim::WmiValue;

constexpr std::array<uint8_t, 6> kMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr GUID kGuid = {
    0x0000ABCD, 0x0012, 0xF00D, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};

// The adapter network driver's adapter with kGuid, and the network driver's
// adapter with kMac, as WMI lists them.
WmiObject DriverAdapter(const wchar_t* settingId, const wchar_t* address)
{
    return {
        {L"ServiceName", WmiValue::String(L"QXANWAP")},
        {L"SettingID", WmiValue::String(settingId)},
        {L"IPEnabled", WmiValue::Bool(true)},
        {L"InterfaceIndex", WmiValue::Int32(9)},
        {L"IPAddress", WmiValue::Strings({address})},
        {L"IPSubnet", WmiValue::Strings({L"255.255.0.0"})},
    };
}

WmiObject NetworkDriverAdapter()
{
    return {
        {L"ServiceName", WmiValue::String(L"QxaNw")},
        {L"MACAddress", WmiValue::String(L"02:00:00:00:00:0A")},
        {L"IPEnabled", WmiValue::Bool(true)},
        {L"InterfaceIndex", WmiValue::Int32(7)},
        {L"IPAddress", WmiValue::Strings({L"192.168.1.10"})},
        {L"IPSubnet", WmiValue::Strings({L"255.255.255.0"})},
    };
}

class XpNetworkDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        w32sim::Wmi wmi;
        wmi.adapterConfigurations = {
            DriverAdapter(L"{0000abcd-0012-f00d-a0b1-c2d3e4f50617}", L"10.1.0.5"),
            DriverAdapter(L"{00000001-0000-0000-0000-000000000000}", L"10.2.0.5"),
            NetworkDriverAdapter()};
        w32sim::SimulateWmi(wmi);
        handles_ = w32sim::OpenHandleCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(w32sim::OpenHandleCount(), handles_);  // the device is closed after each request
        w32sim::UseLiveWmi();
        w32sim::UseLiveNetwork();
    }

    // GetIpConfig of kMac and port for an IPv4 address and subnet.
    static QxStatus Query(int port, std::array<uint8_t, 4>* address)
    {
        XpNetworkWindows net;
        std::array<uint8_t, 4> subnet{};
        return net.GetIpConfig(kMac.data(), port, QXAPI_IPKIND_IPV4, address->data(), subnet.data(),
                               nullptr, nullptr);
    }

private:
    size_t handles_ = 0;
};

TEST_F(XpNetworkDriver, VersionIsTheFourWordsOfAFullReply)
{
    XpNetworkWindows net;
    int words[4] = {-1, -1, -1, -1};
    EXPECT_EQ(net.GetDriverVersion(&words[0], &words[1], &words[2], &words[3]), QXAPI_E_NO_DRIVER);
    EXPECT_EQ(words[0], -1);

    SimAdapterDriver driver;
    driver.SetVersion({3, 1, 4, -2});
    ASSERT_EQ(net.GetDriverVersion(&words[0], &words[1], &words[2], &words[3]), QXAPI_OK);
    EXPECT_EQ(words[0], 3);
    EXPECT_EQ(words[1], 1);
    EXPECT_EQ(words[2], 4);
    EXPECT_EQ(words[3], -2);

    int kept[4] = {-1, -1, -1, -1};
    driver.SetVersion({5, 6, 7, 8}, 12);  // a short reply: the fourth word would be left unwritten
    EXPECT_EQ(net.GetDriverVersion(&kept[0], &kept[1], &kept[2], &kept[3]), QXAPI_E_NOT_SUPPORTED);
    driver.SetVersion({5, 6, 7, 8});
    driver.FailRequests(ERROR_INVALID_FUNCTION);
    EXPECT_EQ(net.GetDriverVersion(&kept[0], &kept[1], &kept[2], &kept[3]), QXAPI_E_NOT_SUPPORTED);
    EXPECT_EQ(kept[0], -1);
    EXPECT_EQ(kept[3], -1);
}

TEST_F(XpNetworkDriver, WmiRoadFindsTheAdapterByTheDriversGuid)
{
    SimAdapterDriver driver;
    driver.AddAdapter(kMac, 5, kGuid);
    std::array<uint8_t, 4> address{};
    ASSERT_EQ(Query(5, &address), QXAPI_OK);
    EXPECT_EQ(address, (std::array<uint8_t, 4>{10, 1, 0, 5}));
    ASSERT_EQ(w32sim::WmiQueries().size(), 1u);
    EXPECT_EQ(w32sim::WmiQueries()[0],
              L"SELECT * FROM Win32_NetworkAdapterConfiguration WHERE ServiceName="
              L"'QXANWAP' AND SettingID='{0000ABCD-0012-F00D-A0B1-C2D3E4F50617}'");

    // Port 0 as well, when the driver knows an adapter for it: the network
    // driver's adapter with the MAC address is not looked for then.
    driver.AddAdapter(kMac, 0, {0x00000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}});
    ASSERT_EQ(Query(0, &address), QXAPI_OK);
    EXPECT_EQ(address, (std::array<uint8_t, 4>{10, 2, 0, 5}));
}

// A named port alone takes the WMI road: the adapter list knows no ports.
TEST_F(XpNetworkDriver, APortWithoutSubnetOrGatewayTakesTheWmiRoad)
{
    w32sim::Network network;
    w32sim::NetInterface adapter;
    adapter.index = 7;
    adapter.mac.assign(kMac.begin(), kMac.end());
    adapter.addresses = {w32sim::Ipv4("192.168.50.1")};
    network.interfaces = {adapter};
    w32sim::SimulateNetwork(network);
    SimAdapterDriver driver;
    driver.AddAdapter(kMac, 5, kGuid);
    XpNetworkWindows net;
    std::array<uint8_t, 4> address{};
    int index = -1;
    ASSERT_EQ(net.GetIpConfig(kMac.data(), 5, QXAPI_IPKIND_IPV4, address.data(), nullptr, nullptr,
                              &index),
              QXAPI_OK);
    EXPECT_EQ(address, (std::array<uint8_t, 4>{10, 1, 0, 5}));
    EXPECT_EQ(index, 9);
    EXPECT_EQ(driver.Requests(), 1);
}

TEST_F(XpNetworkDriver, AnUnknownPortIsNoSuchPortUnlessThePortIs0)
{
    SimAdapterDriver driver;
    driver.AddAdapter(kMac, 5, kGuid);
    std::array<uint8_t, 4> address{};
    EXPECT_EQ(Query(6, &address), QXAPI_E_NO_SUCH_PORT);
    EXPECT_TRUE(w32sim::WmiQueries().empty());
    // Port 0: the network driver's adapter, by MAC address.
    ASSERT_EQ(Query(0, &address), QXAPI_OK);
    EXPECT_EQ(address, (std::array<uint8_t, 4>{192, 168, 1, 10}));
}

TEST_F(XpNetworkDriver, ARefusedOrShortGuidReplyIsAFailedQuery)
{
    SimAdapterDriver driver;
    driver.AddAdapter(kMac, 5, kGuid, 12);  // the GUID's last four bytes would be left unwritten
    std::array<uint8_t, 4> address{};
    EXPECT_EQ(Query(5, &address), QXAPI_E_ADAPTER_QUERY);
    driver.AddAdapter(kMac, 5, kGuid);
    driver.FailRequests(0xE0000002);
    EXPECT_EQ(Query(5, &address), QXAPI_E_ADAPTER_QUERY);
    EXPECT_TRUE(w32sim::WmiQueries().empty());
    ASSERT_EQ(Query(0, &address), QXAPI_OK);  // port 0 goes on by MAC address
    EXPECT_EQ(address, (std::array<uint8_t, 4>{192, 168, 1, 10}));
}

TEST_F(XpNetworkDriver, AFailedQueryByGuidIsAFailedAdapterQuery)
{
    SimAdapterDriver driver;
    driver.AddAdapter(kMac, 5, kGuid);
    w32sim::Wmi wmi;
    wmi.failures = {{w32sim::ComStep::ExecQuery, WBEM_E_INVALID_QUERY}};
    w32sim::SimulateWmi(wmi);
    std::array<uint8_t, 4> address{};
    EXPECT_EQ(Query(5, &address), QXAPI_E_ADAPTER_QUERY);
}

TEST_F(XpNetworkDriver, AdapterListRoadDoesNotOpenTheDriver)
{
    SimAdapterDriver driver;
    driver.AddAdapter(kMac, 0, kGuid);
    w32sim::Network network;
    w32sim::NetInterface adapter;
    adapter.index = 7;
    adapter.mac.assign(kMac.begin(), kMac.end());
    network.interfaces = {adapter};
    w32sim::SimulateNetwork(network);
    XpNetworkWindows net;
    int index = 0;
    EXPECT_EQ(net.GetIpConfig(kMac.data(), 0, QXAPI_IPKIND_IPV4, nullptr, nullptr, nullptr, &index),
              QXAPI_OK);
    EXPECT_EQ(index, 7);
    EXPECT_EQ(driver.Requests(), 0);
}

}  // namespace
