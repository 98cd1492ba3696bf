// The IP helper functions, the module table and the version record as the
// network object relies on them, checked against this machine's own view of
// its interfaces (`ip -j addr`). Under Wine the same checks run against
// Wine's IP helper, which reads the same Linux host.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include "testing/HostNetwork.h"
#include "testing/NetNamespace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qxtest::HostAddress;
using qxtest::HostInterface;

static_assert(sizeof(MIB_IFROW) == 860, "one interface row");
static_assert(sizeof(MIB_IFTABLE) == 864, "a table with room for one row");
static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record");

std::vector<HostInterface> Host() { return qxtest::ReadHostInterfaces(QX_HOST_IP_ADDR_FILE); }

// The interfaces that stand for a network adapter: the loopback is reported
// differently by every implementation (its own index, no address), so the
// checks leave it out.
std::vector<HostInterface> HostAdapters()
{
    std::vector<HostInterface> adapters;
    for (HostInterface& host : Host())
        if (host.linkType != "loopback") adapters.push_back(std::move(host));
    return adapters;
}

// The whole adapter address list, read as a caller does: asked for its size
// first, then read into a buffer of that size.
std::vector<ULONGLONG> ReadAdapterAddresses(ULONG family, ULONG flags)
{
    ULONG size = 0;
    EXPECT_EQ(GetAdaptersAddresses(family, flags, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    EXPECT_GT(size, 0u);
    std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
    ULONG given = size;
    EXPECT_EQ(GetAdaptersAddresses(family, flags, nullptr,
                                   reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &given),
              ERROR_SUCCESS);
    return buffer;
}

const IP_ADAPTER_ADDRESSES* First(const std::vector<ULONGLONG>& list)
{
    return reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list.data());
}

const IP_ADAPTER_ADDRESSES* FindEntry(const std::vector<ULONGLONG>& list, int index)
{
    for (const IP_ADAPTER_ADDRESSES* entry = First(list); entry; entry = entry->Next)
        if (static_cast<int>(entry->IfIndex) == index) return entry;
    return nullptr;
}

bool HoldsAddress(const IP_ADAPTER_ADDRESSES& entry, const HostAddress& host)
{
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = entry.FirstUnicastAddress; unicast;
         unicast = unicast->Next) {
        const SOCKADDR* sockaddr = unicast->Address.lpSockaddr;
        if (host.ipv6 && sockaddr->sa_family == AF_INET6 &&
            std::memcmp(reinterpret_cast<const SOCKADDR_IN6*>(sockaddr)->sin6_addr.u.Byte,
                        host.bytes.data(), 16) == 0)
            return true;
        if (!host.ipv6 && sockaddr->sa_family == AF_INET &&
            std::memcmp(&reinterpret_cast<const SOCKADDR_IN*>(sockaddr)->sin_addr,
                        host.bytes.data(), 4) == 0)
            return true;
    }
    return false;
}

std::vector<BYTE> Mac(const BYTE* bytes, ULONG length)
{
    return std::vector<BYTE>(bytes, bytes + length);
}

}  // namespace

TEST(Win32AdapterAddresses, ListThisHostsAdaptersWithMacAddressesAndState)
{
    const std::vector<ULONGLONG> list = ReadAdapterAddresses(AF_UNSPEC, 0);
    for (const HostInterface& host : HostAdapters()) {
        SCOPED_TRACE(host.name);
        const IP_ADAPTER_ADDRESSES* entry = FindEntry(list, host.index);
        ASSERT_NE(entry, nullptr);
        if (host.linkType == "ether") {
            EXPECT_EQ(entry->IfType, static_cast<ULONG>(IF_TYPE_ETHERNET_CSMACD));
            EXPECT_EQ(Mac(entry->PhysicalAddress, entry->PhysicalAddressLength), host.mac);
        }
        EXPECT_EQ(entry->OperStatus == IfOperStatusUp, host.OperUp());
        for (const HostAddress& address : host.addresses)
            EXPECT_TRUE(HoldsAddress(*entry, address)) << address.text;
    }
}

TEST(Win32AdapterAddresses, WholeListLiesInsideTheCallersBuffer)
{
    const std::vector<ULONGLONG> list = ReadAdapterAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX);
    const BYTE* begin = reinterpret_cast<const BYTE*>(list.data());
    const BYTE* end = begin + list.size() * sizeof(ULONGLONG);
    auto inside = [&](const void* p) { return p >= begin && p < end; };
    for (const IP_ADAPTER_ADDRESSES* entry = First(list); entry; entry = entry->Next) {
        EXPECT_TRUE(inside(entry));
        EXPECT_TRUE(inside(entry->AdapterName));
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = entry->FirstUnicastAddress; u; u = u->Next) {
            EXPECT_TRUE(inside(u));
            EXPECT_TRUE(inside(u->Address.lpSockaddr));
        }
    }
}

// With the flags the network object passes: it always skips DNS servers,
// without which Wine answers an IPv6 list with DNS_ERROR_NO_DNS_SERVERS on a
// host that has none.
TEST(Win32AdapterAddresses, OneFamilyListsOnlyItsAddressesAndIpv6IsFamily23)
{
    const ULONG skips = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                        GAA_FLAG_SKIP_FRIENDLY_NAME;
    for (ULONG flags : {skips, skips | GAA_FLAG_INCLUDE_PREFIX | GAA_FLAG_INCLUDE_GATEWAYS}) {
        for (ULONG family : {ULONG{AF_INET}, ULONG{AF_INET6}}) {
            const std::vector<ULONGLONG> list = ReadAdapterAddresses(family, flags);
            for (const IP_ADAPTER_ADDRESSES* entry = First(list); entry; entry = entry->Next)
                for (const IP_ADAPTER_UNICAST_ADDRESS* u = entry->FirstUnicastAddress; u;
                     u = u->Next)
                    EXPECT_EQ(u->Address.lpSockaddr->sa_family, family);
            for (const HostInterface& host : HostAdapters()) {
                const IP_ADAPTER_ADDRESSES* entry = FindEntry(list, host.index);
                if (const HostAddress* address = host.First(family == AF_INET6)) {
                    ASSERT_NE(entry, nullptr) << host.name;
                    EXPECT_TRUE(HoldsAddress(*entry, *address)) << address->text;
                }
            }
        }
    }
    EXPECT_EQ(AF_INET6, 23);
}

TEST(Win32AdapterAddresses, RefusesAShortBufferWithTheSizeNeeded)
{
    ULONG size = 0;
    ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
    ULONG shortSize = size - 1;
    EXPECT_EQ(
        GetAdaptersAddresses(AF_INET, 0, nullptr,
                             reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &shortSize),
        ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(shortSize, size);
    EXPECT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Win32AdaptersInfo, ListsEachEthernetAdapterWithItsFirstIpv4AddressAsText)
{
    ULONG size = 0;
    ASSERT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_BUFFER_OVERFLOW);
    std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
    ASSERT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size),
              ERROR_SUCCESS);
    for (const HostInterface& host : HostAdapters()) {
        const HostAddress* address = host.First(false);
        if (host.linkType != "ether" || !address) continue;
        SCOPED_TRACE(host.name);
        const IP_ADAPTER_INFO* entry = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data());
        while (entry && static_cast<int>(entry->Index) != host.index) entry = entry->Next;
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Type, static_cast<UINT>(MIB_IF_TYPE_ETHERNET));
        EXPECT_EQ(Mac(entry->Address, entry->AddressLength), host.mac);
        EXPECT_STREQ(entry->IpAddressList.IpAddress.String, address->text.c_str());
    }
}

// What a caller that sizes its first buffer by guess relies on: a short
// buffer is refused with the size that the whole list needs.
TEST(Win32AdaptersInfo, RefusesAShortBufferWithTheSizeNeeded)
{
    ULONG size = 0;
    ASSERT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_BUFFER_OVERFLOW);
    std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
    ULONG shortSize = size - 1;
    EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &shortSize),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(shortSize, size);
    EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &shortSize),
              ERROR_SUCCESS);
}

TEST(Win32Interfaces, CountAndTableListEveryInterfaceWithItsState)
{
    const std::vector<HostInterface> host = Host();
    DWORD count = 0;
    ASSERT_EQ(GetNumberOfInterfaces(&count), ERROR_SUCCESS);
    EXPECT_EQ(count, host.size());

    // A first buffer with room for one row is refused with the size needed.
    std::vector<BYTE> buffer(sizeof(MIB_IFTABLE));
    ULONG size = static_cast<ULONG>(buffer.size());
    DWORD answer = GetIfTable(reinterpret_cast<PMIB_IFTABLE>(buffer.data()), &size, FALSE);
    if (host.size() > 1) {
        ASSERT_EQ(answer, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_GE(size, sizeof(DWORD) + host.size() * sizeof(MIB_IFROW));
        buffer.resize(size);
        answer = GetIfTable(reinterpret_cast<PMIB_IFTABLE>(buffer.data()), &size, FALSE);
    }
    ASSERT_EQ(answer, static_cast<DWORD>(NO_ERROR));
    const MIB_IFTABLE* table = reinterpret_cast<const MIB_IFTABLE*>(buffer.data());
    EXPECT_EQ(table->dwNumEntries, host.size());
    for (const HostInterface& h : host) {
        if (h.linkType == "loopback") continue;
        SCOPED_TRACE(h.name);
        const MIB_IFROW* row = nullptr;
        for (DWORD i = 0; i < table->dwNumEntries; ++i)
            if (static_cast<int>(table->table[i].dwIndex) == h.index) row = &table->table[i];
        ASSERT_NE(row, nullptr);
        if (h.linkType == "ether") {
            EXPECT_EQ(row->dwType, static_cast<DWORD>(MIB_IF_TYPE_ETHERNET));
            EXPECT_EQ(Mac(row->bPhysAddr, row->dwPhysAddrLen), h.mac);
        }
        // Wine reports every interface as enabled; the stand-in reports the
        // host's UP flag. Both agree on the enabled ones.
        if (h.adminUp) {
            EXPECT_EQ(row->dwAdminStatus, static_cast<DWORD>(MIB_IF_ADMIN_STATUS_UP));
        }
        EXPECT_EQ(row->dwOperStatus == MIB_IF_OPER_STATUS_OPERATIONAL, h.OperUp());

        MIB_IFROW fresh{};
        fresh.dwIndex = row->dwIndex;
        ASSERT_EQ(GetIfEntry(&fresh), static_cast<DWORD>(NO_ERROR));
        EXPECT_EQ(fresh.dwAdminStatus, row->dwAdminStatus);
        EXPECT_EQ(Mac(fresh.bPhysAddr, fresh.dwPhysAddrLen),
                  Mac(row->bPhysAddr, row->dwPhysAddrLen));
    }
}

// The lists and the interface table once more, on a host whose adapters
// have labelled IPv4 addresses and with a bridge without ports (whose state
// the kernel reports as unknown): in a network namespace of the test's own,
// where the machine allows one.
TEST(Win32Interfaces, ListsHoldWithLabelledAddressesAndABridgeWithoutPorts)
{
    const qxtest::NetNamespace space;
    if (!space.Made()) GTEST_SKIP() << space.Why();
    std::string output;
    const char* lists = "Win32AdapterAddresses.*:Win32AdaptersInfo.*:Win32Interfaces.*"
                        "-*WithLabelledAddresses*";
    EXPECT_TRUE(space.RunTests(lists, &output)) << output;
}

TEST(Win32Interfaces, EntryOfAnIndexNoInterfaceHasFails)
{
    MIB_IFROW row{};
    row.dwIndex = 0x7FFFFFF0;
    EXPECT_NE(GetIfEntry(&row), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(GetIfEntry(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// An IPv4 address as IPAddr holds it: its bytes in network order.
IPAddr Ipv4(BYTE a, BYTE b, BYTE c, BYTE d)
{
    const BYTE bytes[4] = {a, b, c, d};
    IPAddr address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// SendARP's refusals that send nothing: a buffer shorter than a MAC address,
// and a source address that no interface of this machine has. Wine 8 answers
// every call with ERROR_NOT_SUPPORTED, as a system without the function
// does; its answers to a neighbour only a simulated table shows here.
TEST(Win32Arp, RefusesAShortBufferAndASourceThisHostLacks)
{
    ULONG mac[2] = {};
    ULONG length = 4;
    const IPAddr documentation = Ipv4(192, 0, 2, 1);  // never a neighbour
    const DWORD shortBuffer = SendARP(documentation, 0, mac, &length);
    if (shortBuffer == ERROR_NOT_SUPPORTED) GTEST_SKIP() << "this IP helper has no SendARP";
    EXPECT_EQ(shortBuffer, static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    length = sizeof(mac);
    EXPECT_EQ(SendARP(documentation, Ipv4(192, 0, 2, 77), mac, &length),
              static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(length, sizeof(mac));
}

// "ResolveIpNetEntry2" is looked up, never imported: Windows before version
// 6 lacks it, and so does Wine 8, whose IP helper has no neighbour resolution.
TEST(Win32Modules, IpHelperLibraryIsFoundAndAMissingExportIsNull)
{
    HMODULE module = LoadLibraryA("IPHLPAPI.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "GetAdaptersAddresses"), nullptr);
    SetLastError(0);
    if (!GetProcAddress(module, "ResolveIpNetEntry2")) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "QxNoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));

    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("qx-no-such-module.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Win32Version, RecordOfEitherSizeIsFilledAndAnyOtherRefused)
{
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_GE(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));

    OSVERSIONINFOEXA ex;
    std::memset(&ex, 0, sizeof ex);
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, info.dwMajorVersion);

    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info - 1;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(info.dwMajorVersion, 0u);
}
