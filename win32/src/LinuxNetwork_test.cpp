// Reading the kernel's address table: each address goes to the interface of
// its index, whatever label it has.
#include "LinuxNetwork.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One RTM_NEWADDR message as the kernel sends it in an address dump.
class AddressMessage {
public:
    // The ifaddrmsg is placed first in body_, so Family can read it back from the start of body_,
    // and attributes follow it as they do in a kernel message.
    AddressMessage(int family, unsigned index, unsigned prefixLength)
    {
        ifaddrmsg message{};
        message.ifa_family = static_cast<unsigned char>(family);
        message.ifa_index = index;
        message.ifa_prefixlen = static_cast<unsigned char>(prefixLength);
        Append(&message, sizeof message);
    }

    // Adds one attribute: an address text of the message's family, or a label.
    AddressMessage& Address(unsigned short type, const char* text)
    {
        const int family = Family();
        unsigned char bytes[16];
        // inet_pton returns 1 only for a valid text of that family; a bad text fails the
        // expectation, and the bytes copied are then unspecified.
        EXPECT_EQ(inet_pton(family, text, bytes), 1) << text;
        return Attribute(type, bytes, family == AF_INET ? 4 : 16);
    }
    AddressMessage& Label(const std::string& label)
    {
        // The label is stored with its terminating NUL, so "v0" gives a 3-byte payload and an
        // rta_len of 7.
        return Attribute(IFA_LABEL, label.c_str(), label.size() + 1);
    }

    const nlmsghdr* Header()
    {
        nlmsghdr header{};
        // The length covers the header and the padded body. In the first case the body is 8
        // (ifaddrmsg) + 8 + 8 (two IPv4 attributes) + 8 (label "v0" padded from 7), which is 32,
        // so nlmsg_len is 48.
        header.nlmsg_len = static_cast<unsigned>(NLMSG_HDRLEN + body_.size());
        header.nlmsg_type = RTM_NEWADDR;
        // bytes_ is rebuilt on every call, so the returned pointer stays valid only until the next
        // call or until the object is gone.
        bytes_.assign(NLMSG_HDRLEN, 0);
        std::memcpy(bytes_.data(), &header, sizeof header);
        bytes_.insert(bytes_.end(), body_.begin(), body_.end());
        return reinterpret_cast<const nlmsghdr*>(bytes_.data());
    }

private:
    // This is valid only after the constructor's Append, since it reads the ifaddrmsg at the front
    // of body_.
    int Family() const { return reinterpret_cast<const ifaddrmsg*>(body_.data())->ifa_family; }

    AddressMessage& Attribute(unsigned short type, const void* data, size_t size)
    {
        rtattr attribute{};
        attribute.rta_type = type;
        // rta_len holds the unpadded length, while Append pads the body so that the next attribute
        // starts 4-byte aligned, where RTA_NEXT expects it.
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        Append(&attribute, sizeof attribute);
        Append(data, size);
        return *this;
    }

    void Append(const void* data, size_t size)
    {
        // Grown once and filled in place: g++ 12 misreads the growth of a
        // small vector by insert() as a write out of bounds when optimising.
        const size_t at = body_.size();
        // The new bytes, padding included, are zeroed; appending 3 bytes at offset 24 grows the
        // body to 28.
        body_.resize(NLMSG_ALIGN(at + size), 0);
        std::memcpy(body_.data() + at, data, size);
    }

    std::vector<char> body_;
    std::vector<char> bytes_;  // the whole message; the heap aligns it
};

// Index 2 is absent and every case aims at index 3 or 7, so interfaces[0] must always stay empty.
std::vector<w32sim::NetInterface> TwoInterfaces()
{
    std::vector<w32sim::NetInterface> interfaces(2);
    interfaces[0].name = "lo";
    interfaces[0].index = 1;
    interfaces[1].name = "v0";
    interfaces[1].index = 3;
    return interfaces;
}

std::string Text(const w32sim::NetAddress& address)
{
    char text[64] = "";
    inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
    return std::string(text) + "/" + std::to_string(address.prefixLength);
}

// The cases cover labels that match, alias or differ from the name; IFA_LOCAL winning over
// IFA_ADDRESS in either order; IPv6 falling back to IFA_ADDRESS; and an unknown index.
TEST(LinuxNetwork, AnAddressGoesToTheInterfaceOfItsIndexWhateverItsLabel)
{
    struct Case {
        const char* what;
        AddressMessage message;
        const char* expected;  // on v0; null: on no interface
    } cases[] = {
        {"the interface's own label", AddressMessage(AF_INET, 3, 24)
                                          .Address(IFA_ADDRESS, "10.9.8.6")
                                          .Address(IFA_LOCAL, "10.9.8.6")
                                          .Label("v0"),
         "10.9.8.6/24"},
        {"an alias label", AddressMessage(AF_INET, 3, 24)
                               .Address(IFA_ADDRESS, "10.9.8.7")
                               .Address(IFA_LOCAL, "10.9.8.7")
                               .Label("v0:1"),
         "10.9.8.7/24"},
        {"a label that is no interface's name", AddressMessage(AF_INET, 3, 16)
                                                    .Address(IFA_LOCAL, "10.7.0.1")
                                                    .Address(IFA_ADDRESS, "10.7.0.1")
                                                    .Label("uplink"),
         "10.7.0.1/16"},
        {"point to point: the local address, not the peer's",
         AddressMessage(AF_INET, 3, 32)
             .Address(IFA_LOCAL, "10.0.0.1")
             .Address(IFA_ADDRESS, "10.0.0.2")
             .Label("v0"),
         "10.0.0.1/32"},
        {"IPv6, without IFA_LOCAL",
         AddressMessage(AF_INET6, 3, 64).Address(IFA_ADDRESS, "fe80::1"), "fe80::1/64"},
        {"an index no interface has",
         AddressMessage(AF_INET, 7, 24).Address(IFA_LOCAL, "10.9.9.9").Label("v0"), nullptr},
    };
    // Each case starts from fresh interfaces, so addresses filed by one case never reach the next.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<w32sim::NetInterface> interfaces = TwoInterfaces();
        w32::FileAddress(c.message.Header(), &interfaces);
        EXPECT_TRUE(interfaces[0].addresses.empty());
        if (!c.expected) {
            EXPECT_TRUE(interfaces[1].addresses.empty());
            continue;
        }
        // ASSERT ends the test on a mismatch, before addresses[0] could be read from an empty
        // vector.
        ASSERT_EQ(interfaces[1].addresses.size(), 1u);
        EXPECT_EQ(Text(interfaces[1].addresses[0]), c.expected);
    }
}

}  // namespace
