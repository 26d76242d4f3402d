#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/routes.h"

// Whether the system has a way out, and of which kind: InternetGetConnectedState on Windows,
// the route table and the links on Linux.
namespace platform {

// ARPHRD_* link types that matter here.
constexpr unsigned kLinkTypeEthernet = 1;  // wired and wireless LAN alike
constexpr unsigned kLinkTypePpp = 512;
constexpr unsigned kLinkTypeRawIp = 65534;  // tun and other raw-IP links

struct LinkInfo {
    bool up = false;  // administratively up and running (carrier, where the link has one)
    unsigned type = 0;
};

struct ConnectionState {
    bool connected = false;
    int type = 0;  // 1 LAN, 0 anything else; meaningful only when connected
};

// Connected when an IPv4 default route leads out through an interface that is up; of that
// route's link kind. Of several default routes the one the kernel uses decides: the lowest
// metric, and the first in table order on a tie. Links missing from `links` count as down.
[[nodiscard]] ConnectionState EvaluateConnectionState(const std::vector<RouteEntry>& routes,
                                                      const std::map<std::string, LinkInfo>& links);

// The live state: on Linux the caller's network namespace's /proc/net/route and the links'
// flags and types; on Windows InternetGetConnectedState, LAN when it sets
// INTERNET_CONNECTION_LAN.
[[nodiscard]] ConnectionState ReadConnectionState();

}  // namespace platform
