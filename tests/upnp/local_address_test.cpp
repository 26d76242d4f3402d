/*
 * Checks the address helpers the UPnP tester relies on. It covers which IPv4 addresses count as
 * private, how one local address is picked from a list, and that the live interface list feeds
 * that pick. It also covers how the test port is derived, the dotted and decimal text writers, and
 * how default gateways are gathered from a route table. Addresses travel as network-order uint32_t
 * values built by Addr, so inputs and expectations are both written as dotted text and converted
 * the same way.
 */
#include <gtest/gtest.h>
#include "support/test_sockets.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/routes.h"
#include "upnp/gateways.h"
#include "upnp/local_address.h"
#include "wire/address_text.h"

namespace {

// Returns the address as inet_pton stores it, in network byte order, which is the form every
// helper under test takes.
uint32_t Addr(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

struct PrivateCase {
    const char* name;
    const char* address;
    bool isPrivate;
};

// Lets gtest name a failing parameter row by its name instead of dumping its bytes.
void PrintTo(const PrivateCase& row, std::ostream* os) {
    *os << row.name;
}

class IsPrivateAddressTest : public testing::TestWithParam<PrivateCase> {};

TEST_P(IsPrivateAddressTest, KnowsTheRanges) {
    EXPECT_EQ(IsPrivateAddress(Addr(GetParam().address)), GetParam().isPrivate)
        << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, IsPrivateAddressTest,
    testing::Values(
        PrivateCase{"Lan192", "192.168.1.23", true}, PrivateCase{"Lan172Low", "172.16.0.0", true},
        PrivateCase{"Lan172High", "172.31.255.255", true},
        PrivateCase{"Below172", "172.15.255.255", false},
        PrivateCase{"Above172", "172.32.0.0", false}, PrivateCase{"Ten", "10.200.3.4", true},
        PrivateCase{"Loopback", "127.0.0.1", true}, PrivateCase{"LinkLocal", "169.254.1.1", true},
        PrivateCase{"Near169Second", "169.253.1.1", false},
        PrivateCase{"Near169First", "168.254.1.1", false}, PrivateCase{"ZeroNet", "0.1.2.3", true},
        PrivateCase{"CarrierGradeNatIsPublic", "100.64.0.1", false},
        PrivateCase{"Public", "58.60.1.2", false},
        PrivateCase{"Broadcast", "255.255.255.255", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct SelectCase {
    const char* name;
    std::vector<const char*> addresses;
    const char* expected;
};

void PrintTo(const SelectCase& row, std::ostream* os) {
    *os << row.name;
}

class SelectLocalAddressTest : public testing::TestWithParam<SelectCase> {};

// The rows give the rule: the first address IsPrivateAddress rejects wins; with none, the first of
// the list, even loopback; with an empty list, 0.0.0.0.
TEST_P(SelectLocalAddressTest, PrefersTheFirstPublicAddress) {
    std::vector<uint32_t> list;
    for (const char* a : GetParam().addresses)
        list.push_back(Addr(a));
    EXPECT_EQ(SelectLocalAddress(list), Addr(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SelectLocalAddressTest,
    testing::Values(SelectCase{"PublicAfterPrivate", {"192.168.1.5", "58.60.1.2"}, "58.60.1.2"},
                    SelectCase{"FirstOfPrivates", {"10.0.0.7", "192.168.1.5"}, "10.0.0.7"},
                    SelectCase{"FirstOfPublics", {"58.60.1.2", "1.2.3.4"}, "58.60.1.2"},
                    SelectCase{"OnlyLoopback", {"127.0.0.1"}, "127.0.0.1"},
                    SelectCase{"Empty", {}, "0.0.0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetLocalAddressTest, PicksFromTheInterfacesThatAreUpWithoutLoopback) {
    std::vector<uint32_t> interfaces = platform::InterfaceAddresses();
    for (uint32_t a : interfaces)
        EXPECT_NE(ntohl(a) >> 24, 127u) << "loopback listed";
    // GetLocalAddress must equal SelectLocalAddress over the very same list, so the test holds
    // whatever interfaces the host has.
    EXPECT_EQ(GetLocalAddress(), SelectLocalAddress(interfaces));
}

TEST(TestPortForTest, AddsTheLastOctetTo19999) {
    struct Row {
        const char* address;
        uint16_t port;
    } rows[] = {{"192.168.1.23", 20022},
                {"0.0.0.0", 19999},
                {"10.0.0.255", 20254},
                {"23.1.168.192", 20191}};
    for (const Row& row : rows)
        EXPECT_EQ(TestPortFor(Addr(row.address)), row.port) << row.address;
}

TEST(FormatDottedAddressTest, WritesOctetsInStorageOrder) {
    struct Row {
        const char* address;
        const char* text;
    } rows[] = {{"192.168.1.23", "192.168.1.23"},
                {"0.0.0.0", "0.0.0.0"},
                {"255.255.255.255", "255.255.255.255"},
                {"10.0.200.9", "10.0.200.9"}};
    for (const Row& row : rows) {
        char buf[17];
        std::memset(buf, 'x', sizeof buf);
        FormatDottedAddress(Addr(row.address), buf);
        EXPECT_STREQ(buf, row.text);
        EXPECT_EQ(buf[16], 'x') << "wrote past 16 bytes";
    }
}

TEST(IntToStringTest, WritesDecimal) {
    EXPECT_EQ(IntToString(0), "0");
    EXPECT_EQ(IntToString(20022), "20022");
    EXPECT_EQ(IntToString(-8), "-8");
    // The most negative int32 must come out in full, sign included.
    EXPECT_EQ(IntToString(INT32_MIN), "-2147483648");
}

TEST(AddDefaultGatewaysTest, TakesEachDefaultGatewayOnceInByteOrder) {
    auto route = [](const char* iface, const char* dest, const char* gw, const char* mask,
                    unsigned flags) {
        platform::RouteEntry r;
        r.interface = iface;
        r.destination = Addr(dest);
        r.gateway = Addr(gw);
        r.mask = Addr(mask);
        r.flags = flags;
        return r;
    };
    // Flag bit 0x1 marks the route up and 0x2 marks it as going through a gateway; only routes
    // with both bits, a zero destination and a nonzero gateway should contribute.
    std::vector<platform::RouteEntry> routes{
        route("eth0", "0.0.0.0", "192.168.1.1", "0.0.0.0", 0x3),
        route("eth1", "0.0.0.0", "10.0.0.1", "0.0.0.0", 0x3),
        route("eth2", "0.0.0.0", "192.168.1.1", "0.0.0.0", 0x3),  // same gateway again
        route("ppp0", "0.0.0.0", "0.0.0.0", "0.0.0.0", 0x1),      // no gateway text
        route("eth3", "0.0.0.0", "172.16.0.1", "0.0.0.0", 0x2),   // route is down
        route("eth0", "192.168.1.0", "0.0.0.0", "255.255.255.0", 0x1),
    };
    std::set<std::string> gateways;
    EXPECT_TRUE(upnp::AddDefaultGateways(routes, gateways));
    EXPECT_EQ(std::vector<std::string>(gateways.begin(), gateways.end()),
              (std::vector<std::string>{"10.0.0.1", "192.168.1.1"}));

    std::set<std::string> none;
    // A table holding only a gatewayless default and an on-link subnet route adds nothing and
    // returns false.
    EXPECT_FALSE(upnp::AddDefaultGateways({routes[3], routes[5]}, none));
    EXPECT_TRUE(none.empty());
}

}  // namespace
