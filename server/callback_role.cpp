#include <sys/socket.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "server/endpoint.h"
#include "server/log.h"
#include "server/roles.h"
#include "wire/callback_message.h"

// The callback role proves from outside that a port of the requester is reachable. What keeps
// it from being aimed at anyone else: the request has no field for an address, so the server
// only ever calls back to the address the request connection came from, which the TCP
// handshake has shown to be the requester's own; one port per request, one callback under way
// and a bounded number of requests per source a minute; and what goes to that port, 16 bytes
// over TCP and 16 in one datagram, is less than the request's at least 57 bytes, so nothing is
// amplified.
namespace server {
namespace {

using namespace asio::experimental::awaitable_operators;
using callback::Answer;
using callback::Refusal;
using callback::TcpResult;
using Clock = std::chrono::steady_clock;

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The request line, or nullopt when the connection brought anything else, closed, or ran out
// of the request time (the session closes it then, which ends the read).
asio::awaitable<std::optional<callback::Request>> ReadRequest(TcpSession& session) {
    // One byte more than the longest request, so that bytes sent behind a whole request arrive
    // with it and make it malformed.
    std::array<char, callback::kMaxRequestSize + 1> buffer;
    size_t filled = 0;
    asio::error_code ec;
    for (;;) {
        size_t n = co_await session.Socket().async_read_some(
            asio::buffer(buffer.data() + filled, buffer.size() - filled),
            asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return std::nullopt;
        session.Touch();
        filled += n;
        const callback::ParsedRequest parsed =
            callback::ParseRequest(std::string_view(buffer.data(), filled));
        if (parsed.status == callback::RequestStatus::Complete)
            co_return parsed.request;
        // A full buffer is Malformed whatever it holds: the loop never reads into no room.
        if (parsed.status == callback::RequestStatus::Malformed)
            co_return std::nullopt;
    }
}

// Connects to `target` from `local` (the callback's own address), writes the nonce and closes,
// all within `bound`.
asio::awaitable<TcpResult> ConnectBack(const asio::ip::address& local,
                                       const asio::ip::tcp::endpoint& target,
                                       const callback::Nonce& nonce,
                                       std::chrono::milliseconds bound) {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    asio::error_code ec;
    socket.open(target.protocol(), ec);
    if (!ec)
        socket.bind(asio::ip::tcp::endpoint(local, 0), ec);
    if (ec)
        co_return TcpResult::Error;
    const Clock::time_point deadline = Clock::now() + bound;
    asio::steady_timer timer(executor, deadline);
    auto connected = co_await (socket.async_connect(target, kTuple) || timer.async_wait(kTuple));
    if (connected.index() == 1)
        co_return TcpResult::Timeout;
    std::tie(ec) = std::get<0>(connected);
    if (ec == asio::error::connection_refused)
        co_return TcpResult::Refused;
    if (ec)
        co_return TcpResult::Error;
    timer.expires_at(deadline);
    auto written = co_await (asio::async_write(socket, asio::buffer(nonce), kTuple) ||
                             timer.async_wait(kTuple));
    if (written.index() == 1)
        co_return TcpResult::Timeout;
    size_t ignored = 0;
    std::tie(ec, ignored) = std::get<0>(written);
    if (ec)
        co_return TcpResult::Error;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    socket.close(ec);
    co_return TcpResult::Connected;
}

// One datagram, sent without waiting: a full send buffer loses it as the network might.
bool SendNonce(int fd, const asio::ip::udp::endpoint& target, const callback::Nonce& nonce) {
    if (fd < 0)
        return false;
    const ssize_t sent =
        ::sendto(fd, nonce.data(), nonce.size(), MSG_DONTWAIT, target.data(), target.size());
    return sent == static_cast<ssize_t>(nonce.size());
}

// The source's places while its callback is under way: the one callback per source, and an
// outgoing connection under the overall cap.
class UnderWay {
public:
    UnderWay(ServerContext& context, const asio::ip::address& source)
        : context_(context), source_(source) {}
    ~UnderWay() {
        if (connection_)
            context_.limit.Release();
        if (begun_)
            context_.callbacks.Finish(source_);
    }
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;

    bool Take() {
        begun_ = context_.callbacks.Begin(source_);
        connection_ = begun_ && context_.limit.TryAcquire();
        return connection_;
    }

private:
    ServerContext& context_;
    asio::ip::address source_;
    bool begun_ = false;
    bool connection_ = false;
};

void LogDropped(TcpSession& session) {
    if (!LogEnabled(LogLevel::Debug))
        return;
    LogLine(LogLevel::Debug, "callback_dropped")
        .Add("role", "callback")
        .Add("peer", session.Peer())
        .Add("reason", session.TimedOut() ? session.TimeoutReason() : "malformed");
}

void LogAnswer(TcpSession& session, const callback::Request& request, const Answer& answer,
               Clock::duration took) {
    if (answer.refusal != Refusal::None) {
        if (LogEnabled(LogLevel::Debug)) {
            LogLine(LogLevel::Debug, "callback_refused")
                .Add("role", "callback")
                .Add("peer", session.Peer())
                .Add("port", static_cast<unsigned>(request.port))
                .Add("reason", callback::RefusalName(answer.refusal));
        }
        return;
    }
    LogLine(LogLevel::Info, "callback")
        .Add("role", "callback")
        .Add("peer", session.Peer())
        .Add("to", FormatEndpoint(session.Remote().address(), request.port))
        .Add("tcp", callback::TcpResultName(answer.tcp))
        .Add("udp", answer.udpSent ? "sent" : "error")
        .Add("ms", static_cast<int64_t>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// Refuses the request, or calls back: to the address the request came from, never another.
asio::awaitable<Answer> Decide(TcpSession& session, const asio::ip::tcp::endpoint& local,
                               const callback::Request& request) {
    ServerContext& context = session.Context();
    const asio::ip::address source = session.Remote().address();
    Answer answer;
    UnderWay underWay(context, source);
    if (!context.callbacks.WithinRate(source)) {
        answer.refusal = Refusal::RateLimit;
    } else if (context.callbacks.IsOwnPort(request.port)) {
        answer.refusal = Refusal::Port;
    } else if (!underWay.Take()) {
        answer.refusal = Refusal::Busy;
    } else {
        // The client waits for the answer meanwhile; its silence is no idleness.
        session.Hold(2 * context.options.callbackTimeout);
        answer.tcp = co_await ConnectBack(local.address(), {source, request.port}, request.nonce,
                                          context.options.callbackTimeout);
        answer.udpSent =
            SendNonce(context.callbacks.SenderFor(local), {source, request.port}, request.nonce);
    }
    co_return answer;
}

}  // namespace

asio::awaitable<void> ServeCallback(std::shared_ptr<TcpSession> session) {
    ServerContext& context = session->Context();
    std::optional<callback::Request> request = co_await ReadRequest(*session);
    if (!request) {
        context.stats.callbackDropped.Add();
        LogDropped(*session);
        co_return;
    }
    session->StopRequestClock();
    context.stats.callbackRequests.Add();
    asio::error_code ec;
    const asio::ip::tcp::endpoint local = session->Socket().local_endpoint(ec);
    if (ec)
        co_return;  // the connection is gone already
    const Clock::time_point start = Clock::now();
    const Answer answer = co_await Decide(*session, local, *request);
    if (answer.refusal != Refusal::None)
        context.stats.callbackRefused.Add();
    LogAnswer(*session, *request, answer, Clock::now() - start);
    const std::string line = callback::BuildAnswer(answer);
    co_await asio::async_write(session->Socket(), asio::buffer(line),
                               asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace server
