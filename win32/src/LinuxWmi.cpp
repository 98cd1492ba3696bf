#include "LinuxWmi.h"

#include "GuidText.h"
#include "LinuxNetwork.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace w32 {
namespace {

using w32sim::NetAddress;
using w32sim::WmiValue;

constexpr DWORD kTypeLoopback = 24;

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring AddressText(const NetAddress& address)
{
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
    return Widen(text);
}

std::wstring SubnetText(const NetAddress& address)
{
    if (address.ipv6) return std::to_wstring(address.prefixLength);
    NetAddress mask;
    for (unsigned bit = 0; bit < address.prefixLength && bit < 32; ++bit)
        mask.bytes[bit / 8] |= static_cast<BYTE>(0x80u >> (bit % 8));
    return AddressText(mask);
}

std::wstring MacText(const std::vector<BYTE>& mac)
{
    std::string text;
    char part[4];
    for (size_t i = 0; i < mac.size(); ++i) {
        std::snprintf(part, sizeof part, i ? ":%02X" : "%02X", mac[i]);
        text += part;
    }
    return Widen(text);
}

// The name of the driver behind a Linux interface (virtio_net, e1000e), or
// the interface's own name for a virtual one.
std::wstring ServiceName(const std::string& name)
{
    char target[PATH_MAX];
    const std::string link = "/sys/class/net/" + name + "/device/driver";
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return Widen(name);
    const std::string path(target, static_cast<size_t>(length));
    return Widen(path.substr(path.rfind('/') + 1));
}

// An array of texts, or null when there are none, as WMI gives it.
WmiValue Texts(const std::vector<std::wstring>& texts)
{
    return texts.empty() ? WmiValue::Null() : WmiValue::Strings(texts);
}

}  // namespace

std::vector<w32sim::WmiObject> ReadLinuxAdapterConfigurations()
{
    std::vector<w32sim::WmiObject> objects;
    for (const w32sim::NetInterface& source : ReadLinuxNetwork().interfaces) {
        if (source.type == kTypeLoopback) continue;
        std::vector<std::wstring> addresses, subnets, gateways;
        for (const NetAddress& address : source.addresses) {
            addresses.push_back(AddressText(address));
            subnets.push_back(SubnetText(address));
        }
        for (const NetAddress& gateway : source.gateways) gateways.push_back(AddressText(gateway));
        const int32_t index = static_cast<int32_t>(source.index);
        objects.push_back({
            {L"Index", WmiValue::Int32(index)},
            {L"InterfaceIndex", WmiValue::Int32(index)},
            {L"Description", WmiValue::String(Widen(source.name))},
            {L"SettingID", WmiValue::String(Widen(GuidText(w32sim::InterfaceGuid(source))))},
            {L"ServiceName", WmiValue::String(ServiceName(source.name))},
            {L"MACAddress",
             source.mac.empty() ? WmiValue::Null() : WmiValue::String(MacText(source.mac))},
            {L"IPEnabled", WmiValue::Bool(true)},
            {L"IPAddress", Texts(addresses)},
            {L"IPSubnet", Texts(subnets)},
            {L"DefaultIPGateway", Texts(gateways)},
        });
    }
    return objects;
}

}  // namespace w32
