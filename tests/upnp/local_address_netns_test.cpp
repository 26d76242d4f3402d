// The UPnP check on a computer with more addresses than the one on the router's network: a
// container bridge made before the LAN link, and a second card with a public-looking address.
// It runs in two network namespaces of its own (a client and a gateway joined by a veth pair),
// so the searches and mappings never leave them. Needs root; skipped otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "check/check_environment.h"
#include "fake_gateway.h"
#include "private_netns.h"
#include "scaled_clock.h"
#include "support/log_recorder.h"
#include "upnp/local_address.h"
#include "upnp/upnp.h"

namespace {

using Lines = std::vector<std::string>;

constexpr const char* kLanAddress = "192.168.88.10";
constexpr const char* kGatewayAddress = "192.168.88.1";

uint32_t Addr(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

struct HomeCase {
    const char* name;
    bool publicSecondCard;
};

void PrintTo(const HomeCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalAddressNamespaceTest : public testing::TestWithParam<HomeCase> {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (network namespaces)";
        if (!PrivateNetns::RunIp({"-V"}))
            GTEST_SKIP() << "needs ip(8) from iproute2";
    }
};

// client: lo, a container bridge docker0 172.17.0.1/16 made first (a bridge without ports, as
// docker leaves it), eth0 192.168.88.10/24 with the default route via .1, and maybe a card
// eth1 203.0.113.7/24 cabled to nothing. gateway: lan0 192.168.88.1/24.
bool BuildHome(const PrivateNetns& client, const PrivateNetns& gateway, bool publicSecondCard) {
    bool ok = client.Ip({"link", "set", "lo", "up"}) && gateway.Ip({"link", "set", "lo", "up"}) &&
              client.Ip({"link", "add", "docker0", "type", "bridge"}) &&
              client.Ip({"addr", "add", "172.17.0.1/16", "dev", "docker0"}) &&
              client.Ip({"link", "set", "docker0", "up"}) &&
              client.Ip({"link", "add", "eth0", "type", "veth", "peer", "name", "lan0", "netns",
                         gateway.Name()}) &&
              client.Ip({"addr", "add", std::string(kLanAddress) + "/24", "dev", "eth0"}) &&
              client.Ip({"link", "set", "eth0", "up"}) &&
              gateway.Ip({"addr", "add", std::string(kGatewayAddress) + "/24", "dev", "lan0"}) &&
              gateway.Ip({"link", "set", "lan0", "up"}) &&
              client.Ip({"route", "add", "default", "via", kGatewayAddress});
    if (ok && publicSecondCard) {
        ok = client.Ip({"link", "add", "eth1", "type", "veth", "peer", "name", "eth1-peer"}) &&
             client.Ip({"addr", "add", "203.0.113.7/24", "dev", "eth1"}) &&
             client.Ip({"link", "set", "eth1", "up"});
    }
    return ok;
}

TEST_P(LocalAddressNamespaceTest, TheMappingNamesTheLanAddress) {
    const std::string prefix = PrivateNetns::ProcessPrefix();
    PrivateNetns clientNs(prefix, "client");
    PrivateNetns gatewayNs(prefix, "gw");
    ASSERT_TRUE(clientNs.Created() && gatewayNs.Created());
    ASSERT_TRUE(BuildHome(clientNs, gatewayNs, GetParam().publicSecondCard));

    // The fake's sockets and thread belong to the gateway's namespace.
    std::unique_ptr<FakeGateway> gateway;
    {
        PrivateNetns::Inside inside(gatewayNs);
        ASSERT_TRUE(inside.Entered()) << inside.Error();
        gateway = std::make_unique<FakeGateway>(kGatewayAddress);
        ASSERT_EQ(gateway->ListenForSearches(kGatewayAddress, 1900), 1900);
    }

    CHECK_RESULT result = CHECK_UPNP_FAILED;
    {
        PrivateNetns::Inside inside(clientNs);
        ASSERT_TRUE(inside.Entered()) << inside.Error();
        ASSERT_NE(GetLocalAddress(), Addr(kLanAddress)) << "this home does not show the fault";

        // As the front end and a run do it, with the program's group, gateways and routes.
        ScaledClock clock;
        const CheckContext context{&clock};
        CUpnp* upnp = CUpnp::GetInstance();
        EXPECT_TRUE(upnp->Init(GetLocalAddress(), "PlixNetCheck1.1", false, context.upnp));
        LogRecorder log;
        CCheckEnvironment check(&log, context);
        result = check.CheckUpnp();
        upnp->Reset();
        CUpnp::ReleaseInstance();
    }

    EXPECT_EQ(result, CHECK_UPNP_OK);
    EXPECT_EQ(gateway->Added(), (Lines{"TCP 20009 192.168.88.10:20009 PlixNetCheck1.1",
                                       "UDP 20009 192.168.88.10:20009 PlixNetCheck1.1"}));
    EXPECT_TRUE(gateway->Mappings().empty());
}

INSTANTIATE_TEST_SUITE_P(Homes, LocalAddressNamespaceTest,
                         testing::Values(HomeCase{"BridgeBeforeTheLan", false},
                                         HomeCase{"BridgeAndAPublicSecondCard", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
