/*
 * Resolves the tracker and sends it ICMP echo requests through the service the caller's opener
 * supplies, retrying until a reply comes or the retries run out.
 */
#include "platform/icmp_echo.h"
#include "platform/net.h"
#include "probes/probes.h"

namespace {
constexpr char kEchoPayload[] = "PLIX_ENVIRONMENT_CHECK";  // sent with its NUL: 23 bytes
constexpr uint32_t kEchoTimeoutMs = 3000;
constexpr int kEchoRetries = 5;
constexpr uint32_t kPauseAfterRetryMs = 1000;
}  // namespace

namespace probes {

CHECK_RESULT PingServer(CheckReport& report, const std::string& trackerHost,
                        const EchoServiceOpener& openEchoService) {
    in_addr tracker{};
    if (!platform::ResolveIPv4(trackerHost, &tracker)) {
        report.Explain("echo test: the name %s does not resolve", trackerHost.c_str());
        return CHECK_TRACKER_UNRESOLVED;
    }
    // A null service means no echo socket could be opened; this is reported apart from a ping that
    // got no reply.
    std::unique_ptr<platform::EchoService> echo = openEchoService();
    if (!echo) {
        report.Explain(
            "echo test: neither an ICMP datagram socket (see net.ipv4.ping_group_range) "
            "nor a raw socket can be opened");
        return CHECK_ECHO_UNAVAILABLE;
    }

    // The first request is sent outside the loop, so there can be up to 1 + 5 = 6 requests in all,
    // the count the failure line gives.
    int replies = echo->SendEcho(tracker, kEchoPayload, sizeof kEchoPayload, kEchoTimeoutMs);
    // Stops at the first reply. Example: no reply to the first request or to retry 1, then a reply
    // to retry 2, means two retries and two 1000 ms pauses.
    for (int retries = 0; replies == 0 && retries < kEchoRetries;) {
        replies = echo->SendEcho(tracker, kEchoPayload, sizeof kEchoPayload, kEchoTimeoutMs);
        ++retries;
        report.Pause(kPauseAfterRetryMs);  // also after a retry that got its reply
    }
    if (replies > 0)
        return CHECK_PING_OK;
    report.Explain("echo test: no echo reply from %s to %d requests",
                   platform::AddressText(tracker).c_str(), kEchoRetries + 1);
    return CHECK_PING_FAILED;
}

}  // namespace probes
