#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_gateway.h"
#include "upnp/upnp.h"
#include "upnp_test_access.h"

inline uint32_t Addr(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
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

    CUpnp& Tester(platform::PacingClock* clock, bool strict = false) {
        CUpnp& upnp = *CUpnp::GetInstance();
        aim_.clock = clock;
        CUpnpTestAccess::AimAtLoopback(upnp, aim_);
        initResult_ = upnp.Init(Addr("192.168.1.23"), "PlixNetCheck1.1", strict);
        return upnp;
    }

    // Hands one datagram from the fake's search socket `from` to the tester and runs one turn
    // of its listener.
    int Deliver(CUpnp& upnp, const std::string& reply, size_t from = 0) {
        return DeliverVia(gateway_, upnp, reply, from);
    }
    int DeliverVia(FakeGateway& gateway, CUpnp& upnp, const std::string& reply, size_t from = 0) {
        if (replyPort_ == 0) {
            replyPort_ = CUpnpTestAccess::BindSearchSocket(upnp);
            CUpnpTestAccess::SetPorts(upnp, 20022, 20022);
        }
        gateway.SendDatagram(from, replyPort_, reply);
        return CUpnpTestAccess::HandleOneReply(upnp);
    }
    std::string IgdReply(const char* address = "127.0.0.1") const {
        return FakeGateway::IgdReply("urn:schemas-upnp-org:service:WANIPConnection:1", address,
                                     gateway_.HttpPort());
    }

    static double SecondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    FakeGateway gateway_;
    CUpnpTestAccess::Aim aim_;
    uint16_t searchPort_ = 0;
    uint16_t replyPort_ = 0;
    bool initResult_ = false;
};
