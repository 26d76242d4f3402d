#include "platform/routes.h"

// Winsock first: iphlpapi.h needs it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <vector>

#include "platform/net.h"

// The COM headers that iphlpapi.h brings in make `interface` a keyword, which RouteEntry uses
// as a member's name.
#undef interface

namespace platform {
namespace {

constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

// GetAdaptersInfo's list, grown until it fits; empty when the call fails.
std::vector<unsigned char> AdaptersInfo() {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    for (int attempt = 0; attempt < 4; ++attempt) {
        buffer.resize(size);
        const DWORD result =
            GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
        if (result == ERROR_SUCCESS)
            return buffer;
        if (result != ERROR_BUFFER_OVERFLOW)
            break;
    }
    return {};
}

}  // namespace

// Windows has no route table text to read: each adapter's default gateways (GetAdaptersInfo)
// become default routes through it, in the adapters' order, all with metric 0.
std::vector<RouteEntry> ReadIPv4Routes() {
    std::vector<RouteEntry> routes;
    std::vector<unsigned char> buffer = AdaptersInfo();
    if (buffer.empty())
        return routes;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        for (const IP_ADDR_STRING* gateway = &adapter->GatewayList; gateway != nullptr;
             gateway = gateway->Next) {
            in_addr address{};
            if (!ParseIPv4(gateway->IpAddress.String, &address) || address.s_addr == 0)
                continue;
            RouteEntry route;
            route.interface = adapter->AdapterName;
            route.gateway = address.s_addr;
            route.flags = kRouteUp | kRouteGateway;
            routes.push_back(std::move(route));
        }
    }
    return routes;
}

uint32_t SourceAddressFor(uint32_t destination) {
    if (destination == 0)
        return 0;  // connect() would take 0.0.0.0 for this host itself
    const int fd = OpenUdpSocket();
    if (fd < 0)
        return 0;
    in_addr to{};
    to.s_addr = destination;
    const sockaddr_in peer = MakeAddress(to, 1900);  // any port: only the route matters
    sockaddr_in own{};
    int length = sizeof own;
    uint32_t source = 0;
    if (Connect(fd, peer) &&
        getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&own), &length) == 0) {
        source = own.sin_addr.s_addr;
    }
    CloseSocket(fd);
    return source;
}

// The unicast IPv4 addresses of the adapters that are up (GetAdaptersAddresses: unlike
// GetAdaptersInfo it tells an adapter's state), loopback and tunnels to nowhere excluded.
std::vector<uint32_t> InterfaceAddresses() {
    std::vector<uint32_t> addresses;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                             GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result =
            GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != ERROR_SUCCESS)
        return addresses;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
            continue;
        }
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
             unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET)
                continue;
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        }
    }
    return addresses;
}

}  // namespace platform
