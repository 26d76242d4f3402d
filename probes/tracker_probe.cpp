#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "check/check_environment.h"
#include "platform/net.h"
#include "probes/probe_request.h"
#include "probes/scoped_socket.h"
#include "probes/tracker_exchange.h"
#include "probes/tracker_socket.h"

namespace {
constexpr uint32_t kSocketTimeoutMs = 5000;
}

CHECK_RESULT CCheckEnvironment::CheckServerUdp() {
    const Endpoints& endpoints = Context().endpoints;
    in_addr tracker{};
    if (!platform::ResolveIPv4(endpoints.trackerHost, &tracker)) {
        Explain("tracker: the name %s does not resolve", endpoints.trackerHost.c_str());
        return CHECK_TRACKER_UNRESOLVED;
    }

    ScopedSocket sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!sock.Valid()) {
        Explain("tracker: no UDP socket: %s", std::strerror(errno));
        return CHECK_UDP_FAILED;
    }
    platform::SetSocketTimeouts(sock.Get(), kSocketTimeoutMs);
    // Without it Linux keeps an ICMP port unreachable from an unconnected socket to itself;
    // the tracker refusing the port is an answer too.
    int on = 1;
    setsockopt(sock.Get(), SOL_IP, IP_RECVERR, &on, sizeof on);

    TrackerSocket channel(sock.Get(), platform::MakeAddress(tracker, endpoints.trackerPort),
                          kSocketTimeoutMs);
    return ExchangeWithTracker(*this, channel, MakeProbeRequest(*this));
}
