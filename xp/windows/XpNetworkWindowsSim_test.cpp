// The network object on simulated IP helper tables: what only the stand-in
// can stage (repeated MAC addresses, other interface types, tables too big
// for the first buffer, injected failures, an older system).
#include <winsock2.h>
#include <iphlpapi.h>

#include "xp/windows/XpNetworkWindows.h"

#include "xp/XpIpAddress.h"

#include <w32sim/network.h>
#include <w32sim/system.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using w32sim::Ipv4;
using w32sim::Ipv6;
using w32sim::NetCall;
using w32sim::NetInterface;
using w32sim::Network;

using Mac = std::array<uint8_t, 6>;
// The MAC addresses differ only in their last byte. kMacD is an adapter's MAC in the first
// EnumAdapters test and a MAC with no adapter in the adapter-list GetIpConfig test. kMacE is the
// MAC that two adapters share.
constexpr Mac kMacA = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr Mac kMacB = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};
constexpr Mac kMacC = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0C};
constexpr Mac kMacD = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0D};
constexpr Mac kMacE = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0E};
// Interface types and an operational status as the simulated tables report them. As the cases
// below show, only kEthernet rows are candidates in EnumAdapters and GetLinkStatus; kWireless and
// kLoopback rows are passed over.
constexpr DWORD kEthernet = 6;
constexpr DWORD kWireless = 71;
constexpr DWORD kLoopback = 24;
constexpr DWORD kOperDown = 2;

// Each row is named "sim" plus its index, so no two rows share a name. Fields not set here keep
// NetInterface's defaults, which the tests below expect to read as an enabled, operational
// interface.
NetInterface Adapter(DWORD index, DWORD type, const Mac& mac,
                     std::vector<w32sim::NetAddress> addresses = {})
{
    NetInterface result;
    result.name = "sim" + std::to_string(index);
    result.index = index;
    result.type = type;
    result.mac.assign(mac.begin(), mac.end());
    result.addresses = std::move(addresses);
    return result;
}

// The loopback row sits at index 1 with no MAC address. It shows that a non-Ethernet interface is
// left out of the results. In EnumAdapters it still counts as one of the interfaces that size the
// first buffer.
NetInterface Loopback()
{
    NetInterface loopback;
    loopback.name = "lo";
    loopback.index = 1;
    loopback.type = kLoopback;
    loopback.addresses = {Ipv4("127.0.0.1", 8), Ipv6("::1", 128)};
    return loopback;
}

class XpNetworkSimulated : public ::testing::Test {
protected:
    // Tests change simulation state for the whole process: the tables, whether the library and its
    // export can be found, and the Windows version. Every piece is put back after each test,
    // whatever the test changed, so no test inherits another's setup.
    void TearDown() override
    {
        w32sim::UseLiveNetwork();
        w32sim::SetModuleAvailable("IPHLPAPI.DLL", true);
        w32sim::SetExportAvailable("IPHLPAPI.DLL", "ResolveIpNetEntry2", true);
        w32sim::SetWindowsVersion(6, 1, 7601);
    }

    // The Network is passed by value. Tests that edit their own Network afterwards must call
    // Simulate again before the change takes effect.
    static void Simulate(Network network) { w32sim::SimulateNetwork(network); }
};

// ---- EnumAdapters

TEST_F(XpNetworkSimulated, EnumAdaptersListsEthernetAdaptersOncePerNetwork)
{
    Network network;
    network.interfaces = {
        Loopback(),
        Adapter(4, kEthernet, kMacA, {Ipv4("192.168.1.10", 24), Ipv4("10.0.0.1", 8)}),
        Adapter(5, kWireless, kMacB, {Ipv4("172.16.0.5", 16)}),
        Adapter(6, kEthernet, kMacB),  // no IPv4 address
        Adapter(7, kEthernet, kMacC),  // nor this one: never a duplicate of the one before
        Adapter(8, kEthernet, kMacD, {Ipv4("192.168.1.20", 24)}),  // the network of the first
    };
    Simulate(network);
    XpNetworkWindows net;
    XpAdapterEntry entries[8];
    // Filling the array with 0xAA shows two things: which bytes each record actually writes, and
    // that nothing is written past the returned count.
    std::memset(entries, 0xAA, sizeof entries);
    int count = -1;
    ASSERT_EQ(net.EnumAdapters(8, &count, entries), QXAPI_OK);
    ASSERT_EQ(count, 3);

    const struct {
        Mac mac;
        std::array<uint8_t, 4> ipv4;
        int index;
    } expected[] = {
        {kMacA, {192, 168, 1, 10}, 4}, {kMacB, {0, 0, 0, 0}, 6}, {kMacC, {0, 0, 0, 0}, 7}};
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0, std::memcmp(entries[i].mac, expected[i].mac.data(), 6));
        // The mac field is longer than six bytes. Its last two bytes must be zero, and so must
        // every reserved byte, so a filled record is fully written, padding included.
        EXPECT_EQ(entries[i].mac[6], 0);
        EXPECT_EQ(entries[i].mac[7], 0);
        EXPECT_EQ(entries[i].macLength, 6);
        EXPECT_EQ(0, std::memcmp(entries[i].ipv4, expected[i].ipv4.data(), 4));
        EXPECT_EQ(entries[i].interfaceIndex, expected[i].index);
        for (uint8_t b : entries[i].reserved) EXPECT_EQ(b, 0);
    }
    // This is the 0xAA fill pattern read back as the 32-bit macLength, proving that record 3 was
    // never touched.
    EXPECT_EQ(entries[3].macLength, static_cast<int32_t>(0xAAAAAAAA));  // nothing past the count
}

TEST_F(XpNetworkSimulated, EnumAdaptersStopsAtTheMaximumCountKeepingWhatItFilled)
{
    Network network;
    network.interfaces = {Adapter(4, kEthernet, kMacA, {Ipv4("192.168.1.10")}),
                          Adapter(5, kEthernet, kMacB, {Ipv4("192.168.2.10")})};
    Simulate(network);
    XpNetworkWindows net;
    XpAdapterEntry entries[2] = {};
    int count = -1;
    // A maximum of 0 gives QXAPI_E_BUF_TOO_SMALL with count 0. A maximum of 1 keeps the one record
    // it filled (index 4) and reports count 1 while still failing. Only a maximum of 2 succeeds.
    EXPECT_EQ(net.EnumAdapters(0, &count, entries), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(net.EnumAdapters(1, &count, entries), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(entries[0].interfaceIndex, 4);
    EXPECT_EQ(net.EnumAdapters(2, &count, entries), QXAPI_OK);
    EXPECT_EQ(count, 2);

    // A duplicate needs no room: two adapters on one network fill one record.
    network.interfaces[1].addresses = {Ipv4("192.168.1.20")};
    // Adapter 5 now sits on adapter 4's network. It is dropped as a duplicate, so one record is
    // enough and a maximum of 1 succeeds.
    Simulate(network);
    EXPECT_EQ(net.EnumAdapters(1, &count, entries), QXAPI_OK);
    EXPECT_EQ(count, 1);
}

// One record per interface is the first guess at the list's size; every
// further address of an adapter takes room of its own.
TEST_F(XpNetworkSimulated, EnumAdaptersReadsAListTooBigForTheFirstBufferAgain)
{
    // Two interfaces, but twenty addresses on one of them. The list outgrows a buffer sized for
    // two records, so the object must read it again at the size the system reports. The one record
    // still carries the first address, 10.0.0.1.
    std::vector<w32sim::NetAddress> addresses;
    for (int i = 1; i <= 20; ++i) addresses.push_back(Ipv4("10.0.0." + std::to_string(i)));
    Network network;
    network.interfaces = {Loopback(), Adapter(4, kEthernet, kMacA, addresses)};
    Simulate(network);
    ULONG size = 0;
    // Called with no buffer, GetAdaptersInfo reports ERROR_BUFFER_OVERFLOW and writes the size it
    // needs into size.
    ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    ASSERT_GT(size, 2 * sizeof(IP_ADAPTER_INFO));  // the fixture is what the test says it is

    XpNetworkWindows net;
    XpAdapterEntry entries[2];
    int count = -1;
    ASSERT_EQ(net.EnumAdapters(2, &count, entries), QXAPI_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(entries[0].interfaceIndex, 4);
    EXPECT_EQ(0, std::memcmp(entries[0].ipv4, addresses[0].bytes.data(), 4));
}

// Four ways to end up without a list: no interfaces at all, a failing interface count, a failing
// GetAdaptersInfo, and a list that overflows again at the size it asked for. Each one yields
// QXAPI_E_NOT_FOUND, and the count is still set to 0.
TEST_F(XpNetworkSimulated, EnumAdaptersWithoutAnInterfaceListIsNotFound)
{
    const Network withAdapter = [] {
        Network n;
        n.interfaces = {Adapter(4, kEthernet, kMacA, {Ipv4("192.168.1.10")})};
        return n;
    }();
    Network noInterfaces;
    Network countFails = withAdapter;
    countFails.failures = {{NetCall::GetNumberOfInterfaces, ERROR_NOT_SUPPORTED}};
    Network listFails = withAdapter;
    listFails.failures = {{NetCall::GetAdaptersInfo, ERROR_NO_DATA}};
    Network listGrowsTwice = withAdapter;  // too small again at the size it asked for
    listGrowsTwice.failures = {{NetCall::GetAdaptersInfo, ERROR_BUFFER_OVERFLOW}};
    for (const Network& network : {noInterfaces, countFails, listFails, listGrowsTwice}) {
        Simulate(network);
        XpNetworkWindows net;
        XpAdapterEntry entry;
        int count = -1;
        EXPECT_EQ(net.EnumAdapters(1, &count, &entry), QXAPI_E_NOT_FOUND);
        EXPECT_EQ(count, 0);
    }
}

// ---- GetLinkStatus

TEST_F(XpNetworkSimulated, LinkStatusTakesTheOperationalRowOfTwoWithOneMac)
{
    // Three rows share kMacA. The wireless row is never looked at. The search skips a disabled row
    // and stops at the first operational one. An enabled row whose link is down (cableOut) still
    // reads as up.
    NetInterface disabled = Adapter(4, kEthernet, kMacA);  // non-operational
    disabled.adminUp = false;
    NetInterface cableOut = Adapter(5, kEthernet, kMacA);  // enabled, link down
    cableOut.operStatus = kOperDown;
    NetInterface otherType = Adapter(3, kWireless, kMacA);  // never a candidate
    otherType.adminUp = false;

    struct Case {
        std::vector<NetInterface> rows;
        bool up;
    } cases[] = {
        {{otherType, disabled, cableOut}, true},  // the row after the non-operational one
        {{cableOut, disabled}, true},             // the first operational row
        {{disabled}, false},                      // only non-operational rows: the last
        {{otherType, Adapter(6, kEthernet, kMacA)}, true},
    };
    for (const Case& c : cases) {
        Network network;
        network.interfaces = c.rows;
        Simulate(network);
        XpNetworkWindows net;
        // up starts as the opposite of the expected answer, so a passing check proves
        // GetLinkStatus wrote it.
        bool up = !c.up;
        EXPECT_EQ(net.GetLinkStatus(kMacA.data(), 0, 0, &up), QXAPI_OK);
        EXPECT_EQ(up, c.up);
    }
}

TEST_F(XpNetworkSimulated, LinkStatusReadsATableTooBigForTheFirstBufferAgain)
{
    Network network;
    // Five kMacB rows come before the only kMacA row. The row being sought is the last in the
    // table, so a read that kept only the first buffer's worth would not find it.
    for (DWORD i = 1; i <= 5; ++i) network.interfaces.push_back(Adapter(i, kEthernet, kMacB));
    network.interfaces.push_back(Adapter(9, kEthernet, kMacA));
    Simulate(network);
    XpNetworkWindows net;
    bool up = false;
    EXPECT_EQ(net.GetLinkStatus(kMacA.data(), 0, 0, &up), QXAPI_OK);
    EXPECT_TRUE(up);
}

TEST_F(XpNetworkSimulated, LinkStatusFailsWithoutATableOrARowToRead)
{
    const std::vector<NetInterface> rows = {Adapter(4, kEthernet, kMacA),
                                            Adapter(5, kEthernet, kMacB)};
    // Every case must fail with QXAPI_E_FAILED and leave up alone. The cases are: an empty table,
    // only a wireless row with the MAC, GetIfTable failing, GetIfTable refusing the larger buffer
    // as well, and GetIfEntry failing when the row found in the table is read again.
    struct Case {
        std::vector<NetInterface> rows;
        std::vector<w32sim::NetFailure> failures;
    } cases[] = {
        {{}, {}},                              // a table without rows
        {{Adapter(4, kWireless, kMacA)}, {}},  // no Ethernet row with the MAC
        {rows, {{NetCall::GetIfTable, ERROR_NOT_SUPPORTED}}},
        {rows, {{NetCall::GetIfTable, ERROR_INSUFFICIENT_BUFFER, 1}}},  // refused a second time
        {rows, {{NetCall::GetIfEntry, ERROR_INVALID_DATA}}},            // the row went away
    };
    for (const Case& c : cases) {
        Network network;
        network.interfaces = c.rows;
        network.failures = c.failures;
        Simulate(network);
        XpNetworkWindows net;
        bool up = true;
        EXPECT_EQ(net.GetLinkStatus(kMacA.data(), 0, 0, &up), QXAPI_E_FAILED);
        EXPECT_TRUE(up);  // untouched
    }
}

// ---- AdapterHasAddress

TEST_F(XpNetworkSimulated, AdapterHasAddressOnlyOnAnUpAdapterWithTheMac)
{
    NetInterface down = Adapter(5, kEthernet, kMacB, {Ipv4("192.168.2.10")});
    down.operStatus = kOperDown;
    Network network;
    network.interfaces = {
        Adapter(4, kEthernet, kMacA, {Ipv4("192.168.1.10"), Ipv6("fe80::1"), Ipv6("2001:db8::1")}),
        down};
    Simulate(network);
    XpNetworkWindows net;
    const uint8_t v4[4] = {192, 168, 1, 10};
    const uint8_t v4Down[4] = {192, 168, 2, 10};
    const w32sim::NetAddress global = Ipv6("2001:db8::1");
    const w32sim::NetAddress other = Ipv6("2001:db8::2");
    EXPECT_EQ(net.AdapterHasAddress(false, kMacA.data(), 0, v4), QXAPI_OK);
    EXPECT_EQ(net.AdapterHasAddress(true, kMacA.data(), 0, global.bytes.data()), QXAPI_OK);
    EXPECT_EQ(net.AdapterHasAddress(true, kMacA.data(), 0, other.bytes.data()),
              QXAPI_E_ADDRESS_NOT_FOUND);
    EXPECT_EQ(net.AdapterHasAddress(false, kMacB.data(), 0, v4Down), QXAPI_E_ADDRESS_NOT_FOUND);
    // No adapter has kMacC, yet the answer is QXAPI_E_ADDRESS_NOT_FOUND. QXAPI_E_ADAPTER_NOT_FOUND
    // comes only from the failures below.
    EXPECT_EQ(net.AdapterHasAddress(false, kMacC.data(), 0, v4), QXAPI_E_ADDRESS_NOT_FOUND);

    // When GetAdaptersAddresses fails, whether from lack of memory or by overflowing, the result
    // is QXAPI_E_ADAPTER_NOT_FOUND, not an address miss.
    network.failures = {{NetCall::GetAdaptersAddresses, ERROR_NOT_ENOUGH_MEMORY}};
    Simulate(network);
    EXPECT_EQ(net.AdapterHasAddress(false, kMacA.data(), 0, v4), QXAPI_E_ADAPTER_NOT_FOUND);
    network.failures = {{NetCall::GetAdaptersAddresses, ERROR_BUFFER_OVERFLOW, 0}};
    Simulate(network);
    EXPECT_EQ(net.AdapterHasAddress(false, kMacA.data(), 0, v4), QXAPI_E_ADAPTER_NOT_FOUND);
}

TEST_F(XpNetworkSimulated, AdapterAddressListBiggerThanTheFirstBufferIsReadAgain)
{
    Network network;
    // Fifty-eight filler adapters with 120-character names push the address list past 14000 bytes.
    // The adapter with kMacA comes last, so it is found only if the list is read again at its full
    // size.
    for (DWORD i = 2; i < 60; ++i) {
        NetInterface filler = Adapter(i, kEthernet, kMacB, {Ipv4("10.0.0." + std::to_string(i))});
        filler.name = std::string(120, 'x');
        network.interfaces.push_back(filler);
    }
    network.interfaces.push_back(Adapter(60, kEthernet, kMacA, {Ipv4("192.168.1.10")}));
    Simulate(network);
    ULONG size = 0;
    // Called with no buffer, GetAdaptersAddresses reports ERROR_BUFFER_OVERFLOW and writes the
    // size it needs.
    ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0x2E, nullptr, nullptr, &size),
              static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
    ASSERT_GT(size, 14000u);  // the fixture is what the test says it is

    XpNetworkWindows net;
    const uint8_t v4[4] = {192, 168, 1, 10};
    EXPECT_EQ(net.AdapterHasAddress(false, kMacA.data(), 0, v4), QXAPI_OK);
}

// ---- ResolveMacAddress

TEST_F(XpNetworkSimulated, ResolvesIpv4AndIpv6Neighbours)
{
    // Both neighbours are on interface 4. The IPv4 peer resolves with interface index 0. The IPv6
    // peer resolves with index 4 but not with 9. An IPv4 address missing from the table fails.
    Network network;
    network.interfaces = {Adapter(4, kEthernet, kMacA, {Ipv4("192.168.1.10"), Ipv6("fe80::a")})};
    network.neighbours = {{Ipv4("192.168.1.1"), 4, {kMacB.begin(), kMacB.end()}},
                          {Ipv6("fe80::b"), 4, {kMacC.begin(), kMacC.end()}}};
    Simulate(network);
    XpNetworkWindows net;
    const auto source4 = Ipv4("192.168.1.10"), peer4 = Ipv4("192.168.1.1"),
               stranger4 = Ipv4("192.168.1.99");
    const auto source6 = Ipv6("fe80::a"), peer6 = Ipv6("fe80::b");
    Mac mac{};
    EXPECT_EQ(net.ResolveMacAddress(source4.bytes.data(), peer4.bytes.data(), false, 0, mac.data()),
              QXAPI_OK);
    EXPECT_EQ(mac, kMacB);
    EXPECT_EQ(net.ResolveMacAddress(source6.bytes.data(), peer6.bytes.data(), true, 4, mac.data()),
              QXAPI_OK);
    EXPECT_EQ(mac, kMacC);

    // The 0x55 fill shows that a failed resolution leaves the caller's MAC buffer unwritten.
    mac.fill(0x55);
    EXPECT_EQ(
        net.ResolveMacAddress(source4.bytes.data(), stranger4.bytes.data(), false, 0, mac.data()),
        QXAPI_E_RESOLVE_FAILED);
    EXPECT_EQ(net.ResolveMacAddress(source6.bytes.data(), peer6.bytes.data(), true, 9, mac.data()),
              QXAPI_E_RESOLVE_FAILED);  // another interface
    EXPECT_EQ(mac, (Mac{0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
}

TEST_F(XpNetworkSimulated, ResolutionRefusesAnAddressShorterThanSixBytes)
{
    Network network;
    network.interfaces = {Adapter(4, kEthernet, kMacA, {Ipv4("192.168.1.10"), Ipv6("fe80::a")})};
    // These neighbours have four-byte link addresses. Both families refuse them, and the MAC
    // buffer keeps its fill.
    network.neighbours = {{Ipv4("192.168.1.1"), 4, {0x11, 0x22, 0x33, 0x44}},
                          {Ipv6("fe80::b"), 4, {0x11, 0x22, 0x33, 0x44}}};
    Simulate(network);
    XpNetworkWindows net;
    const auto source4 = Ipv4("192.168.1.10"), peer4 = Ipv4("192.168.1.1");
    const auto source6 = Ipv6("fe80::a"), peer6 = Ipv6("fe80::b");
    Mac mac;
    mac.fill(0x55);
    EXPECT_EQ(net.ResolveMacAddress(source4.bytes.data(), peer4.bytes.data(), false, 0, mac.data()),
              QXAPI_E_RESOLVE_FAILED);
    EXPECT_EQ(net.ResolveMacAddress(source6.bytes.data(), peer6.bytes.data(), true, 4, mac.data()),
              QXAPI_E_RESOLVE_FAILED);
    EXPECT_EQ(mac, (Mac{0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
}

TEST_F(XpNetworkSimulated, WithoutTheResolutionEntryIpv6IsNotSupportedAndIpv4StillWorks)
{
    Network network;
    network.interfaces = {Adapter(4, kEthernet, kMacA, {Ipv4("192.168.1.10"), Ipv6("fe80::a")})};
    network.neighbours = {{Ipv4("192.168.1.1"), 4, {kMacB.begin(), kMacB.end()}},
                          {Ipv6("fe80::b"), 4, {kMacC.begin(), kMacC.end()}}};
    Simulate(network);
    const auto source4 = Ipv4("192.168.1.10"), peer4 = Ipv4("192.168.1.1");
    const auto source6 = Ipv6("fe80::a"), peer6 = Ipv6("fe80::b");
    // The library's load count goes up by one while the object lives, even though the export is
    // missing, and comes back down when the object is destroyed.
    const int loadsBefore = w32sim::ModuleLoadCount("IPHLPAPI.DLL");

    w32sim::SetExportAvailable("IPHLPAPI.DLL", "ResolveIpNetEntry2", false);
    {
        XpNetworkWindows older;
        EXPECT_EQ(w32sim::ModuleLoadCount("IPHLPAPI.DLL"), loadsBefore + 1);
        Mac mac{};
        // Without ResolveIpNetEntry2, IPv6 resolution gives QXAPI_E_IPV6_NOT_SUPPORTED, while the
        // IPv4 peer still resolves to kMacB.
        EXPECT_EQ(
            older.ResolveMacAddress(source6.bytes.data(), peer6.bytes.data(), true, 4, mac.data()),
            QXAPI_E_IPV6_NOT_SUPPORTED);
        EXPECT_EQ(
            older.ResolveMacAddress(source4.bytes.data(), peer4.bytes.data(), false, 0, mac.data()),
            QXAPI_OK);
        EXPECT_EQ(mac, kMacB);
    }
    EXPECT_EQ(w32sim::ModuleLoadCount("IPHLPAPI.DLL"), loadsBefore);  // freed by the destructor

    // With the library itself unavailable, construction still succeeds, and IPv6 resolution again
    // reports it is not supported.
    w32sim::SetModuleAvailable("IPHLPAPI.DLL", false);
    XpNetworkWindows withoutLibrary;
    Mac mac{};
    EXPECT_EQ(withoutLibrary.ResolveMacAddress(source6.bytes.data(), peer6.bytes.data(), true, 4,
                                               mac.data()),
              QXAPI_E_IPV6_NOT_SUPPORTED);
}

// ---- versions

TEST_F(XpNetworkSimulated, Ipv6IsSupportedFromVersion6)
{
    // One object answers for every version set below, so the version must be read on each call
    // rather than once at construction. IPv4 is reported as supported in every case.
    XpNetworkWindows net;
    const struct {
        DWORD major, minor;
        bool six;
    } cases[] = {{5, 1, false}, {5, 2, false}, {6, 0, true}, {10, 0, true}};
    for (const auto& c : cases) {
        w32sim::SetWindowsVersion(c.major, c.minor, 1);
        EXPECT_EQ(net.IsOsVersion6OrLater(), c.six) << c.major << "." << c.minor;
        EXPECT_EQ(net.IsIpFamilySupported(true), c.six);
        EXPECT_TRUE(net.IsIpFamilySupported(false));
    }
}

// ---- GetIpConfig by the adapter list

TEST_F(XpNetworkSimulated, AdapterListRoadPicksTheFirstAddressOfTheKind)
{
    // Adapter 5 is down and is treated as not found. kMacE covers two adapters: the first has
    // neither an IPv4 nor a global address, so those answers come from the second, index 8.
    NetInterface down = Adapter(5, kEthernet, kMacB, {Ipv4("192.168.2.10")});
    down.operStatus = kOperDown;
    Network network;
    network.interfaces = {
        Adapter(4, kEthernet, kMacA,
                {Ipv4("192.168.1.10"), Ipv6("2001:db8::1"), Ipv6("fd00::1"), Ipv6("fe80::1")}),
        down,
        Adapter(6, kEthernet, kMacC, {Ipv4("192.168.3.10"), Ipv6("fe80::3")}),
        // Two adapters with one MAC: the first lacks what the second has.
        Adapter(7, kEthernet, kMacE, {Ipv6("fe80::7")}),
        Adapter(8, kEthernet, kMacE, {Ipv4("192.168.8.10"), Ipv6("2001:db8::8")}),
    };
    Simulate(network);
    XpNetworkWindows net;
    struct Case {
        Mac mac;
        int kind;
        QxStatus status;
        const char* address;  // IPv4 dotted or IPv6 text; null: not checked
        int index;
    } cases[] = {
        {kMacA, QXAPI_IPKIND_IPV4, QXAPI_OK, "192.168.1.10", 4},
        {kMacA, QXAPI_IPKIND_IPV6_LINKLOCAL, QXAPI_OK, "fe80::1", 4},
        {kMacA, QXAPI_IPKIND_IPV6_UNIQUELOCAL, QXAPI_OK, "fd00::1", 4},
        {kMacA, QXAPI_IPKIND_IPV6_GLOBAL, QXAPI_OK, "2001:db8::1", 4},
        {kMacA, 7, QXAPI_E_NO_IP_CONFIG, nullptr, 4},
        {kMacC, QXAPI_IPKIND_IPV6_GLOBAL, QXAPI_E_NO_IP_CONFIG, "fe80::3",
         6},  // the last one examined
        {kMacB, QXAPI_IPKIND_IPV4, QXAPI_E_ADAPTER_NOT_FOUND, nullptr, -1},  // down
        {kMacD, QXAPI_IPKIND_IPV4, QXAPI_E_ADAPTER_NOT_FOUND, nullptr, -1},
        {kMacE, QXAPI_IPKIND_IPV4, QXAPI_OK, "192.168.8.10", 8},
        {kMacE, QXAPI_IPKIND_IPV6_GLOBAL, QXAPI_OK, "2001:db8::8", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        uint8_t address[16];
        // The 0xEE fill shows how much of the 16-byte buffer each kind writes, and that a
        // not-found adapter leaves index at -1.
        std::memset(address, 0xEE, sizeof address);
        int index = -1;
        EXPECT_EQ(net.GetIpConfig(c.mac.data(), 0, c.kind, address, nullptr, nullptr, &index),
                  c.status);
        EXPECT_EQ(index, c.index);
        if (!c.address) continue;
        w32sim::NetAddress expected =
            c.kind == QXAPI_IPKIND_IPV4 ? Ipv4(c.address) : Ipv6(c.address);
        EXPECT_EQ(
            0, std::memcmp(address, expected.bytes.data(), c.kind == QXAPI_IPKIND_IPV4 ? 4 : 16));
        // An IPv4 answer writes only four bytes; byte 4 keeps its fill.
        if (c.kind == QXAPI_IPKIND_IPV4) {
            EXPECT_EQ(address[4], 0xEE);
        }
    }
}

TEST_F(XpNetworkSimulated, AdapterListRoadWithoutAnAddressPointerOnlyFindsTheAdapter)
{
    Network network;
    // With a null address pointer, finding the adapter is enough. The call succeeds even for a
    // kind the adapter has no address of, and still reports index 4.
    network.interfaces = {Adapter(4, kEthernet, kMacA)};  // no address at all
    Simulate(network);
    XpNetworkWindows net;
    int index = -1;
    EXPECT_EQ(net.GetIpConfig(kMacA.data(), 0, QXAPI_IPKIND_IPV6_GLOBAL, nullptr, nullptr, nullptr,
                              &index),
              QXAPI_OK);
    EXPECT_EQ(index, 4);
    // With the index pointer null as well, the call still succeeds.
    EXPECT_EQ(
        net.GetIpConfig(kMacA.data(), 0, QXAPI_IPKIND_IPV4, nullptr, nullptr, nullptr, nullptr),
        QXAPI_OK);

    // A failing GetAdaptersAddresses gives QXAPI_E_ADAPTER_NOT_FOUND even when no address is asked
    // for.
    network.failures = {{NetCall::GetAdaptersAddresses, ERROR_NOT_ENOUGH_MEMORY}};
    Simulate(network);
    EXPECT_EQ(
        net.GetIpConfig(kMacA.data(), 0, QXAPI_IPKIND_IPV4, nullptr, nullptr, nullptr, &index),
        QXAPI_E_ADAPTER_NOT_FOUND);
}

}  // namespace
