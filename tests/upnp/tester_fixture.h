#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "check/check_environment.h"
#include "fake_gateway.h"
#include "support/test_sockets.h"
#include "upnp/upnp.h"

inline uint32_t Addr(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// Where a test points the tester: every search at its own loopback peers, never at the real
// group or gateways.
struct Aim {
    std::string groupAddress = "127.0.0.1";  // the group stands in as groupAddress:groupPort
    uint16_t groupPort = 0;
    uint16_t gatewayPort = 0;  // where the gateway searches go
    std::vector<std::string> gateways{"127.0.0.1"};
    platform::PacingClock* clock = nullptr;  // null: the real clock
    uint32_t exchangeBoundMs = 1000;
    // Our address on the way to a gateway (0: no route); null: the kernel's, as in the
    // program (on loopback, 127.0.0.1).
    std::function<uint32_t(uint32_t gateway)> sourceAddressFor;
};

// The run's context with the tester's surroundings aimed at loopback.
inline CheckContext LoopbackContext(const Aim& aim) {
    CheckContext context;
    context.clock = aim.clock != nullptr ? aim.clock : &platform::SystemClock();
    UpnpSurroundings& s = context.upnp;
    s.groupAddress = aim.groupAddress;
    s.groupPort = aim.groupPort;
    s.gatewayPort = aim.gatewayPort;
    s.searchAddress = "127.0.0.1";
    std::vector<platform::RouteEntry> routes;
    for (const std::string& gateway : aim.gateways) {
        platform::RouteEntry route;
        route.interface = "lo";
        route.flags = 0x3;
        route.gateway = Addr(gateway.c_str());
        routes.push_back(route);
    }
    s.readRoutes = [routes] { return routes; };
    s.exchangeBoundMs = aim.exchangeBoundMs;
    if (aim.sourceAddressFor)
        s.sourceAddressFor = aim.sourceAddressFor;
    return context;
}

// The process's tester aimed at a scripted gateway on loopback: the group and the gateway
// searches both reach the fake's search socket.
class TesterFixture : public testing::Test {
protected:
    void SetUp() override {
        searchPort_ = gateway_.ListenForSearches("127.0.0.1");
        ASSERT_NE(searchPort_, 0);
        aim_.groupPort = searchPort_;
        aim_.gatewayPort = searchPort_;
        aim_.exchangeBoundMs = 500;
    }
    void TearDown() override { CUpnp::ReleaseInstance(); }

    // Prepares the tester as the front end does, with the aim's context.
    CUpnp& Tester(platform::PacingClock* clock, bool strict = false) {
        CUpnp& upnp = *CUpnp::GetInstance();
        aim_.clock = clock;
        context_ = LoopbackContext(aim_);
        initResult_ = upnp.Init(Addr("192.168.1.23"), "PlixNetCheck1.1", strict, context_.upnp);
        return upnp;
    }
    // One test, as a run's UPnP check starts it.
    int TestMapping(CUpnp& upnp, uint16_t port = 20022) {
        return upnp.TestMapping(port, port, context_.upnp, *context_.clock);
    }

    // Hands one datagram from the fake's search socket `from` to the tester and runs one turn
    // of its listener.
    int Deliver(CUpnp& upnp, const std::string& reply, size_t from = 0) {
        return DeliverVia(gateway_, upnp, reply, from);
    }
    int DeliverVia(FakeGateway& gateway, CUpnp& upnp, const std::string& reply, size_t from = 0) {
        gateway.SendDatagram(from, upnp.SearchPort(), reply);
        return upnp.HandleOneReply(20022, 20022);
    }
    std::string IgdReply(const char* address = "127.0.0.1") const {
        return FakeGateway::IgdReply("urn:schemas-upnp-org:service:WANIPConnection:1", address,
                                     gateway_.HttpPort());
    }

    static double SecondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    FakeGateway gateway_;
    Aim aim_;
    CheckContext context_;
    uint16_t searchPort_ = 0;
    bool initResult_ = false;
};
