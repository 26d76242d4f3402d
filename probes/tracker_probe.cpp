/*
 * Runs the tracker's UDP probe. It resolves the host and opens a UDP socket with 5 s time-outs. It
 * asks for ICMP errors, then hands the socket to a TrackerSocket aimed at the tracker's address
 * and port, through which ExchangeWithTracker runs.
 */
#include <cerrno>

#include "platform/error_text.h"
#include "platform/net.h"
#include "platform/udp_errors.h"
#include "probes/peer_id.h"
#include "probes/probes.h"
#include "probes/scoped_socket.h"
#include "probes/tracker_exchange.h"
#include "probes/tracker_socket.h"

namespace {
constexpr uint32_t kSocketTimeoutMs = 5000;
}

namespace probes {

CHECK_RESULT CheckServerUdp(CheckReport& report, const ProbeTarget& tracker) {
    in_addr address{};
    if (!platform::ResolveIPv4(tracker.host, &address)) {
        report.Explain("tracker: the name %s does not resolve", tracker.host.c_str());
        return CHECK_TRACKER_UNRESOLVED;
    }

    ScopedSocket sock(platform::OpenUdpSocket());
    if (!sock.Valid()) {
        report.Explain("tracker: no UDP socket: %s", platform::ErrorText(errno).c_str());
        return CHECK_UDP_FAILED;
    }
    // Bounds each send; the receive has its own deadline, which TrackerSocket computes from the
    // same 5000 ms.
    platform::SetSocketTimeouts(sock.Get(), kSocketTimeoutMs);
    // The tracker refusing the port is an answer too.
    platform::EnableIcmpErrors(sock.Get());

    // TrackerSocket borrows the descriptor; `sock` closes it after the exchange returns.
    TrackerSocket channel(sock.Get(), platform::MakeAddress(address, tracker.port),
                          kSocketTimeoutMs);
    return ExchangeWithTracker(report, channel, MakeProbeRequest(tracker.configFile));
}

}  // namespace probes
