#include <netinet/in.h>

#include "check/check_environment.h"
#include "platform/icmp_echo.h"
#include "platform/net.h"

namespace {
constexpr char kEchoPayload[] = "PLIX_ENVIRONMENT_CHECK";  // sent with its NUL: 23 bytes
constexpr uint32_t kEchoTimeoutMs = 3000;
constexpr int kEchoRetries = 5;
constexpr uint32_t kPauseAfterRetryMs = 1000;
}  // namespace

CHECK_RESULT CCheckEnvironment::PingServer() {
    in_addr tracker{};
    if (!platform::ResolveIPv4(Context().endpoints.trackerHost, &tracker)) {
        Explain("echo test: the name %s does not resolve", Context().endpoints.trackerHost.c_str());
        return CHECK_TRACKER_UNRESOLVED;
    }
    std::unique_ptr<platform::EchoService> echo = Context().openEchoService();
    if (!echo) {
        Explain(
            "echo test: neither an ICMP datagram socket (see net.ipv4.ping_group_range) "
            "nor a raw socket can be opened");
        return CHECK_ECHO_UNAVAILABLE;
    }

    int replies = echo->SendEcho(tracker, kEchoPayload, sizeof kEchoPayload, kEchoTimeoutMs);
    for (int retries = 0; replies == 0 && retries < kEchoRetries;) {
        replies = echo->SendEcho(tracker, kEchoPayload, sizeof kEchoPayload, kEchoTimeoutMs);
        ++retries;
        Clock().Sleep(kPauseAfterRetryMs);  // also after a retry that got its reply
    }
    if (replies > 0)
        return CHECK_PING_OK;
    Explain("echo test: no echo reply from %s to %d requests",
            platform::AddressText(tracker).c_str(), kEchoRetries + 1);
    return CHECK_PING_FAILED;
}
