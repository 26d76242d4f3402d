#include "platform/connection_state.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "probe_fixture.h"

using platform::ConnectionState;
using platform::LinkInfo;
using platform::RouteEntry;

namespace {

RouteEntry DefaultVia(const char* interface, uint32_t metric) {
    RouteEntry r;
    r.interface = interface;
    r.gateway = 0x0101A8C0;
    r.flags = 0x3;  // RTF_UP | RTF_GATEWAY
    r.metric = metric;
    return r;
}

RouteEntry SubnetOn(const char* interface) {
    RouteEntry r;
    r.interface = interface;
    r.destination = 0x0001A8C0;
    r.mask = 0x00FFFFFF;
    r.flags = 0x1;
    return r;
}

struct Row {
    const char* name;
    std::vector<RouteEntry> routes;
    std::map<std::string, LinkInfo> links;
    bool connected;
    int type;
};

const LinkInfo kEthUp{true, platform::kLinkTypeEthernet};
const LinkInfo kEthDown{false, platform::kLinkTypeEthernet};
const LinkInfo kPppUp{true, platform::kLinkTypePpp};
const LinkInfo kTunUp{true, platform::kLinkTypeRawIp};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class ConnectionStateTable : public ::testing::TestWithParam<Row> {};

TEST_P(ConnectionStateTable, FollowsTheDefaultRouteTheKernelUses) {
    const Row& row = GetParam();
    ConnectionState state = platform::EvaluateConnectionState(row.routes, row.links);
    EXPECT_EQ(state.connected, row.connected);
    EXPECT_EQ(state.type, row.type);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectionStateTable,
    ::testing::Values(
        Row{"NoRoutes", {}, {}, false, 0},
        Row{"OnlyASubnetRoute", {SubnetOn("eth0")}, {{"eth0", kEthUp}}, false, 0},
        Row{"Lan", {SubnetOn("eth0"), DefaultVia("eth0", 100)}, {{"eth0", kEthUp}}, true, 1},
        Row{"Ppp", {DefaultVia("ppp0", 0)}, {{"ppp0", kPppUp}}, true, 0},
        Row{"Tun", {DefaultVia("tun0", 50)}, {{"tun0", kTunUp}}, true, 0},
        Row{"LanAndPppLanPreferred",
            {DefaultVia("ppp0", 200), DefaultVia("eth0", 100)},
            {{"eth0", kEthUp}, {"ppp0", kPppUp}},
            true,
            1},
        Row{"LanAndPppPppPreferred",
            {DefaultVia("eth0", 100), DefaultVia("ppp0", 0)},
            {{"eth0", kEthUp}, {"ppp0", kPppUp}},
            true,
            0},
        Row{"EqualMetricsFirstInTable",
            {DefaultVia("tun0", 0), DefaultVia("eth0", 0)},
            {{"eth0", kEthUp}, {"tun0", kTunUp}},
            true,
            0},
        Row{"DownInterfaceOnly", {DefaultVia("eth0", 0)}, {{"eth0", kEthDown}}, false, 0},
        Row{"DownLanFallsBackToPpp",
            {DefaultVia("eth0", 0), DefaultVia("ppp0", 100)},
            {{"eth0", kEthDown}, {"ppp0", kPppUp}},
            true,
            0},
        Row{"InterfaceUnknown", {DefaultVia("eth9", 0)}, {}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Linux only, as network namespaces are.
// The kernel reader, in a network namespace of the test's own making: the routes and links
// are set up with ip(8) there and nowhere else.
struct LiveRow {
    const char* name;
    const char* setup;
    int expected;  // 0 not connected, 10 + type when connected
};

void PrintTo(const LiveRow& row, std::ostream* os) {
    *os << row.name;
}

class LiveConnectionState : public ::testing::TestWithParam<LiveRow> {};

TEST_P(LiveConnectionState, ReadsTheNamespacesTable) {
    const char* setup = GetParam().setup;
    int result = RunInPrivateNetwork([setup] {
        if (std::system((std::string(setup) + " >/dev/null 2>&1").c_str()) != 0)
            return 77;
        ConnectionState state = platform::ReadConnectionState();
        return state.connected ? 10 + state.type : 0;
    });
    if (result == 77)
        GTEST_SKIP() << "no private network namespace or no ip(8)";
    EXPECT_EQ(result, GetParam().expected);
}

constexpr char kVethUp[] =
    "ip link add v0 type veth peer name v1 && ip link set v1 up && ip link set v0 up && "
    "ip addr add 10.9.0.2/24 dev v0 && ip route add default via 10.9.0.1 dev v0";

INSTANTIATE_TEST_SUITE_P(
    Rows, LiveConnectionState,
    ::testing::Values(LiveRow{"NoDefaultRoute", "true", 0}, LiveRow{"EthernetLike", kVethUp, 11},
                      LiveRow{"NoCarrier",
                              "ip link add v0 type veth peer name v1 && ip link set v0 up && "
                              "ip route add default dev v0",
                              0},
                      LiveRow{"LoopbackIsNotLan", "ip route add default dev lo", 10},
                      LiveRow{"LowerMetricWins",
                              "ip link add v0 type veth peer name v1 && ip link set v1 up && "
                              "ip link set v0 up && ip route add default dev v0 metric 20 && "
                              "ip route add default dev lo metric 10",
                              10}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
