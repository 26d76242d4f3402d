#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/routes.h"
#include "upnp/upnp.h"

// Reaches into the tester so tests can aim it at their own loopback peers. Every test sets
// the surroundings before Init: the searches must never reach the real group or gateways.
class CUpnpTestAccess {
public:
    struct Aim {
        uint16_t groupPort = 0;    // the group stands in as 127.0.0.1:groupPort
        uint16_t gatewayPort = 0;  // where the gateway searches go
        std::vector<std::string> gateways{"127.0.0.1"};
        platform::PacingClock* clock = nullptr;
        uint32_t exchangeBoundMs = 1000;
        // Our address on the way to a gateway (0: no route); null: the kernel's, as in the
        // program (on loopback, 127.0.0.1).
        std::function<uint32_t(uint32_t gateway)> sourceAddressFor;
    };

    static void AimAtLoopback(CUpnp& upnp, const Aim& aim) {
        CUpnp::Surroundings& s = upnp.m_surroundings;
        inet_pton(AF_INET, "127.0.0.1", &s.groupAddress);
        s.groupPort = aim.groupPort;
        s.gatewayPort = aim.gatewayPort;
        std::vector<platform::RouteEntry> routes;
        for (const std::string& gateway : aim.gateways) {
            platform::RouteEntry route;
            route.interface = "lo";
            route.flags = 0x3;
            inet_pton(AF_INET, gateway.c_str(), &route.gateway);
            routes.push_back(route);
        }
        s.readRoutes = [routes] { return routes; };
        s.clock = aim.clock != nullptr ? aim.clock : &platform::SystemClock();
        s.exchangeBoundMs = aim.exchangeBoundMs;
        s.sourceAddressFor =
            aim.sourceAddressFor ? aim.sourceAddressFor : std::function(platform::SourceAddressFor);
    }

    // Only the pauses change: group, gateways and routes stay the program's. For a test that
    // runs inside a network namespace of its own.
    static void SetClock(CUpnp& upnp, platform::PacingClock* clock) {
        upnp.m_surroundings.clock = clock;
    }

    // Binds the search socket to a loopback port so a test can hand it replies directly.
    static uint16_t BindSearchSocket(CUpnp& upnp) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
        if (bind(upnp.m_sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return 0;
        socklen_t length = sizeof local;
        getsockname(upnp.m_sock, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

    // One turn of the listener, on the calling thread, as if a test were running.
    static int HandleOneReply(CUpnp& upnp) {
        upnp.m_bIdle = 0;
        int result = upnp.HandleSearchReply();
        upnp.m_bIdle = 1;
        return result;
    }
    static void SetPorts(CUpnp& upnp, uint16_t internalPort, uint16_t externalPort) {
        upnp.m_nInternalPort = internalPort;
        upnp.m_nExternalPort = externalPort;
    }

    static bool TcpMapped(const CUpnp& upnp) { return upnp.m_bTcpMapped; }
    static bool UdpMapped(const CUpnp& upnp) { return upnp.m_bUdpMapped; }
    static bool HasSocket(const CUpnp& upnp) { return upnp.m_sock >= 0; }
    static const std::set<std::string>& Gateways(const CUpnp& upnp) { return upnp.m_setGateway; }
    static const char* LocalIp(const CUpnp& upnp) { return upnp.m_szLocalIp; }
    static const char* Description(const CUpnp& upnp) { return upnp.m_szDescription; }
};
