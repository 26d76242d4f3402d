#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/connection_state.h"
#include "platform/icmp_echo.h"
#include "report/check_report.h"

// The server reachability checks. Each posts its lines and pauses through `report` and
// reaches the network only through what it is given and the platform layer.
namespace probes {

// What the connectivity check reads and whom it tells the connection type.
struct NetworkProbe {
    std::function<platform::ConnectionState()> readConnectionState;
    std::string homePageUrl;
    std::function<void(int type)> postConnectionType;  // WM_CONNECTION_TYPE: 1 LAN, 0 not
};

// Connected (and of which type), then whether the home page answers over HTTP: 1 or -1.
CHECK_RESULT CheckNetwork(CheckReport& report, const NetworkProbe& probe);

// A server a probe goes to, and the configuration file its request's peer id comes from
// (empty: "PlixCfg.ini" beside the executable), read anew for every probe.
struct ProbeTarget {
    std::string host;
    uint16_t port = 80;
    std::string configFile;
};

// The tracker's UDP probe: 3, -3 or -10.
CHECK_RESULT CheckServerUdp(CheckReport& report, const ProbeTarget& tracker);

// The agent's TCP probe: 4, -4 or -11.
CHECK_RESULT CheckAgentTcp(CheckReport& report, const ProbeTarget& agent);

// The ICMP echo test of the tracker: 2, -2, -10, or 0 when the echo service cannot be opened.
using EchoServiceOpener = std::function<std::unique_ptr<platform::EchoService>()>;
CHECK_RESULT PingServer(CheckReport& report, const std::string& trackerHost,
                        const EchoServiceOpener& openEchoService);

}  // namespace probes
