#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "server/server_context.h"

namespace server {

// One accepted TCP connection: its socket, its deadlines and its place under the connection
// caps. Two deadlines close it: the idle one, pushed on by every read, and the request one,
// which runs from the accept until the first request is whole and again from the first byte
// of each later request, whatever arrives meanwhile. One timer serves both; it wakes at the
// earlier one and re-arms itself while neither has passed.
// Bound to the loop's own executor type rather than the type-erased default: the relay's
// per-exchange path is short enough for that to show.
using LoopExecutor = asio::io_context::executor_type;
using TcpSocket = asio::basic_stream_socket<asio::ip::tcp, LoopExecutor>;

class TcpSession : public std::enable_shared_from_this<TcpSession> {
public:
    using Clock = std::chrono::steady_clock;

    // Takes over one place under each cap (`source`'s under the per-source one).
    TcpSession(TcpSocket socket, const asio::ip::tcp::endpoint& source, ServerContext& context);
    ~TcpSession();
    TcpSession(const TcpSession&) = delete;
    TcpSession& operator=(const TcpSession&) = delete;

    TcpSocket& Socket() { return socket_; }
    ServerContext& Context() { return context_; }

    // Starts the deadlines; call once, after construction.
    void StartIdleWatch();
    // Something arrived: the connection is not idle.
    void Touch() { deadline_ = Clock::now() + context_.options.idleTimeout; }
    // Nothing is expected from the peer for `span` (the server is busy on its behalf): the
    // connection does not count as idle before then.
    void Hold(Clock::duration span) { deadline_ = std::max(deadline_, Clock::now() + span); }
    // A request has begun: it must be whole within the request time-out. Does nothing while
    // the clock already runs.
    void StartRequestClock();
    // The request is whole.
    void StopRequestClock() { requestDeadline_ = Clock::time_point::max(); }
    bool TimedOut() const { return timedOut_ != nullptr; }
    // "idle_timeout" or "request_timeout" once TimedOut().
    const char* TimeoutReason() const { return timedOut_; }
    // Sends what is queued, then closes (a FIN, not a reset).
    void Close();

    const asio::ip::tcp::endpoint& Remote() const { return remote_; }
    // "addr:port" of the peer, for log lines.
    const std::string& Peer();

private:
    void ArmTimer();
    void OnTimer();

    TcpSocket socket_;
    asio::ip::tcp::endpoint remote_;
    asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, LoopExecutor> timer_;
    ServerContext& context_;
    Clock::time_point deadline_;
    Clock::time_point requestDeadline_;
    Clock::time_point armedFor_ = Clock::time_point::max();
    const char* timedOut_ = nullptr;
    std::string peer_;
};

}  // namespace server
