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

void AnswerDatagram(asio::ip::udp::socket& socket, const uint8_t* data, size_t size,
                    const asio::ip::udp::endpoint& sender, SourceRateLimiter& limiter,
                    ServerStats& stats) {
    if (!IsProbeRequest(data, size)) {
        stats.trackerIgnored.Add();
        LogIgnored(sender, size, "not_a_probe");
        return;
    }
    if (!limiter.Allow(sender.address(), SourceRateLimiter::Clock::now())) {
        stats.trackerRateLimited.Add();
        LogIgnored(sender, size, "rate_limited");
        return;
    }
    uint8_t answer[kProbeAnswerSize];
    BuildProbeAnswer(data, answer);
    asio::error_code ec;
    socket.send_to(asio::buffer(answer), sender, 0, ec);
    if (ec) {
        stats.errors.Add();
        return;
    }
    stats.trackerProbes.Add();
    if (LogEnabled(LogLevel::Debug)) {
        LogLine(LogLevel::Debug, "tracker_probe")
            .Add("role", "tracker")
            .Add("peer", FormatEndpoint(sender.address(), sender.port()));
    }
}

// Answers the datagrams waiting on the socket. Bounded, so one busy socket cannot keep its loop
// from the others.
void DrainProbes(asio::ip::udp::socket& socket, SourceRateLimiter& limiter, ServerStats& stats) {
    uint8_t buffer[kTrackerBufferSize];
    asio::ip::udp::endpoint sender;
    for (int i = 0; i < 256; ++i) {
        asio::error_code ec;
        size_t n = socket.receive_from(asio::buffer(buffer), sender, 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            return;
        }
        // Other errors (an ICMP error reported for an earlier answer) only end this datagram.
        if (!ec) {
            AnswerDatagram(socket, buffer, n, sender, limiter, stats);
        }
    }
}

}  // namespace

asio::awaitable<void> ServeTracker(asio::ip::udp::socket socket, ServerContext& context) {
    SourceRateLimiter limiter(context.options.trackerRate, context.options.trackerBurst);
    // Non-blocking: after each wake-up the loop drains what else has arrived, and answers go
    // out without waiting (a full send buffer drops the answer, as the network may).
    asio::error_code ec;
    socket.non_blocking(true, ec);
    uint8_t buffer[kTrackerBufferSize];
    asio::ip::udp::endpoint sender;
    for (;;) {
        size_t n = co_await socket.async_receive_from(
            asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !socket.is_open()) {
            co_return;
        }
        if (!ec) {
            AnswerDatagram(socket, buffer, n, sender, limiter, context.stats);
        }
        DrainProbes(socket, limiter, context.stats);
    }
}

}  // namespace server
