#include "testing/HostNetwork.h"

#include "testing/Json.h"
#include "xp/XpIpAddress.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qxtest {
namespace {

std::vector<uint8_t> MacBytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at + 2 <= text.size(); at += 3)
        bytes.push_back(
            static_cast<uint8_t>(std::strtoul(text.substr(at, 2).c_str(), nullptr, 16)));
    return bytes;
}

HostAddress ReadAddress(const JsonValue& info)
{
    HostAddress address;
    address.ipv6 = info["family"].string == "inet6";
    address.text = info["local"].string;
    address.prefixLength = static_cast<unsigned>(info["prefixlen"].number);
    if (address.ipv6) {
        const std::wstring wide(address.text.begin(), address.text.end());
        if (!XpParseIpv6(wide.c_str(), address.bytes.data()))
            throw std::runtime_error("unreadable IPv6 address " + address.text);
    } else if (XpParseIpv4(address.bytes.data(), address.text.c_str()) != QXAPI_OK) {
        throw std::runtime_error("unreadable IPv4 address " + address.text);
    }
    return address;
}

}  // namespace

const HostAddress* HostInterface::First(bool ipv6) const
{
    for (const HostAddress& address : addresses)
        if (address.ipv6 == ipv6) return &address;
    return nullptr;
}

bool HostInterface::OperUp() const
{
    return operState == "UP" || (operState == "UNKNOWN" && adminUp);
}

std::vector<HostInterface> ReadHostInterfaces(const char* snapshot)
{
    // A test run inside a network namespace of its own compares that one.
    if (const char* inside = std::getenv("QX_HOST_IP_ADDR_FILE")) snapshot = inside;
    std::ifstream in(snapshot, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty())
        throw std::runtime_error(std::string("no snapshot of `ip -j addr` in ") + snapshot);
    std::vector<HostInterface> interfaces;
    for (const JsonValue& link : ParseJson(text).array) {
        HostInterface host;
        host.index = static_cast<int>(link["ifindex"].number);
        host.name = link["ifname"].string;
        host.linkType = link["link_type"].string;
        for (const JsonValue& flag : link["flags"].array) host.adminUp |= flag.string == "UP";
        host.operState = link["operstate"].string;
        if (link.Has("address")) host.mac = MacBytes(link["address"].string);
        for (const JsonValue& info : link["addr_info"].array)
            if (info["family"].string == "inet" || info["family"].string == "inet6")
                host.addresses.push_back(ReadAddress(info));
        interfaces.push_back(std::move(host));
    }
    return interfaces;
}

}  // namespace qxtest
