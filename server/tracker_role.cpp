#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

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

// One batch of datagrams as recvmmsg fills them and the answers as sendmmsg sends them: under a
// flood the tracker spends two system calls per batch instead of two per datagram.
constexpr size_t kBatch = 32;

struct Batch {
    uint8_t data[kBatch][kTrackerBufferSize];
    sockaddr_storage from[kBatch];
    iovec dataIov[kBatch];
    mmsghdr received[kBatch];
    uint8_t answers[kBatch][kProbeAnswerSize];
    iovec answerIov[kBatch];
    mmsghdr replies[kBatch];
};

asio::ip::udp::endpoint Sender(Batch& batch, size_t i) {
    asio::ip::udp::endpoint sender;
    std::memcpy(sender.data(), &batch.from[i], batch.received[i].msg_hdr.msg_namelen);
    return sender;
}

// Decides on datagram i; true when it gets an answer (queued at `answers`).
bool Answer(Batch& batch, size_t i, size_t answers, SourceRateLimiter& limiter,
            ServerStats& stats) {
    const uint8_t* data = batch.data[i];
    const size_t size = batch.received[i].msg_len;
    const asio::ip::udp::endpoint sender = Sender(batch, i);
    if (!IsProbeRequest(data, size)) {
        stats.trackerIgnored.Add();
        LogIgnored(sender, size, "not_a_probe");
        return false;
    }
    if (!limiter.Allow(sender.address(), SourceRateLimiter::Clock::now())) {
        stats.trackerRateLimited.Add();
        LogIgnored(sender, size, "rate_limited");
        return false;
    }
    BuildProbeAnswer(data, batch.answers[answers]);
    batch.answerIov[answers] = {batch.answers[answers], kProbeAnswerSize};
    msghdr& reply = batch.replies[answers].msg_hdr;
    reply = {};
    reply.msg_name = &batch.from[i];
    reply.msg_namelen = batch.received[i].msg_hdr.msg_namelen;
    reply.msg_iov = &batch.answerIov[answers];
    reply.msg_iovlen = 1;
    if (LogEnabled(LogLevel::Debug)) {
        LogLine(LogLevel::Debug, "tracker_probe")
            .Add("role", "tracker")
            .Add("peer", FormatEndpoint(sender.address(), sender.port()));
    }
    return true;
}

// Sends the queued answers without waiting: one the send buffer has no room for is dropped,
// as the network may drop it.
void SendAnswers(int fd, Batch& batch, size_t count, ServerStats& stats) {
    size_t sent = 0;
    while (sent < count) {
        int n =
            ::sendmmsg(fd, batch.replies + sent, static_cast<unsigned>(count - sent), MSG_DONTWAIT);
        if (n <= 0) {
            // Other errors (an ICMP error reported for an earlier answer) cost one answer.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                stats.errors.Add();
            ++sent;
            continue;
        }
        stats.trackerProbes.Add(static_cast<uint64_t>(n));
        sent += static_cast<size_t>(n);
    }
}

// Answers the datagrams waiting on the socket. Bounded, so one busy socket cannot keep its loop
// from the others.
void DrainProbes(int fd, Batch& batch, SourceRateLimiter& limiter, ServerStats& stats) {
    for (int round = 0; round < 8; ++round) {
        for (size_t i = 0; i < kBatch; ++i) {
            batch.dataIov[i] = {batch.data[i], kTrackerBufferSize};
            msghdr& m = batch.received[i].msg_hdr;
            m = {};
            m.msg_name = &batch.from[i];
            m.msg_namelen = sizeof batch.from[i];
            m.msg_iov = &batch.dataIov[i];
            m.msg_iovlen = 1;
        }
        int n = ::recvmmsg(fd, batch.received, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) {
            // Would-block ends the round; another error (an ICMP error reported for an earlier
            // answer) only the one datagram.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            continue;
        }
        size_t answers = 0;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i)
            answers += Answer(batch, i, answers, limiter, stats) ? 1 : 0;
        SendAnswers(fd, batch, answers, stats);
        if (static_cast<size_t>(n) < kBatch)
            return;
    }
}

}  // namespace

asio::awaitable<void> ServeTracker(asio::ip::udp::socket socket, ServerContext& context) {
    SourceRateLimiter limiter(context.options.trackerRate, context.options.trackerBurst);
    auto batch = std::make_unique<Batch>();
    asio::error_code ec;
    socket.non_blocking(true, ec);
    for (;;) {
        co_await socket.async_wait(asio::ip::udp::socket::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !socket.is_open()) {
            co_return;
        }
        DrainProbes(socket.native_handle(), *batch, limiter, context.stats);
    }
}

}  // namespace server
