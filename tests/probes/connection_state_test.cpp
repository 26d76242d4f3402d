#include "platform/connection_state.h"

#include <gtest/gtest.h>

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

// The kernel reader must give an answer without touching the network; what it is depends on
// the machine, so only its consistency is asserted.
TEST(ConnectionStateLive, ReadsWithoutFailing) {
    ConnectionState state = platform::ReadConnectionState();
    EXPECT_TRUE(state.connected || state.type == 0);
    EXPECT_TRUE(state.type == 0 || state.type == 1);
}

}  // namespace
