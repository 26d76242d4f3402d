#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "server/endpoint.h"
#include "server/log.h"
#include "server/probe_request.h"
#include "server/rate_limiter.h"
#include "server/roles.h"

namespace server {
namespace {

// Larger than a probe, so that a longer datagram shows up as too long instead of being cut to
// the probe's size.
constexpr size_t kTrackerBufferSize = 64;

void LogIgnored(const asio::ip::udp::endpoint& sender, size_t size, const char* reason) {
    if (!LogEnabled(LogLevel::Debug))
        return;
    LogLine(LogLevel::Debug, "tracker_ignored")
        .Add("role", "tracker")
        .Add("peer", FormatEndpoint(sender.address(), sender.port()))
        .Add("bytes", static_cast<uint64_t>(size))
        .Add("reason", reason);
}

}  // namespace

asio::awaitable<void> ServeTracker(asio::ip::udp::socket socket, ServerContext& context) {
    ServerStats& stats = context.stats;
    SourceRateLimiter limiter(context.options.trackerRate, context.options.trackerBurst);
    // Answers go out without waiting: a full send buffer drops the answer, as the network may.
    asio::error_code ec;
    socket.non_blocking(true, ec);
    uint8_t buffer[kTrackerBufferSize];
    asio::ip::udp::endpoint sender;
    for (;;) {
        size_t n = co_await socket.async_receive_from(
            asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !socket.is_open())
            co_return;
        if (ec)
            continue;  // e.g. an ICMP error reported for an earlier answer
        if (!IsProbeRequest(buffer, n)) {
            stats.trackerIgnored.Add();
            LogIgnored(sender, n, "not_a_probe");
            continue;
        }
        if (!limiter.Allow(sender.address(), SourceRateLimiter::Clock::now())) {
            stats.trackerRateLimited.Add();
            LogIgnored(sender, n, "rate_limited");
            continue;
        }
        uint8_t answer[kProbeAnswerSize];
        BuildProbeAnswer(buffer, answer);
        socket.send_to(asio::buffer(answer), sender, 0, ec);
        if (ec) {
            stats.errors.Add();
            continue;
        }
        stats.trackerProbes.Add();
        if (LogEnabled(LogLevel::Debug)) {
            LogLine(LogLevel::Debug, "tracker_probe")
                .Add("role", "tracker")
                .Add("peer", FormatEndpoint(sender.address(), sender.port()));
        }
    }
}

}  // namespace server
