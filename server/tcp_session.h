#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "server/server_context.h"

namespace server {

// One accepted TCP connection: its socket, its idle deadline and its place under the connection
// cap. Every read pushes the deadline on; a timer closes the socket once it has passed.
// Bound to the loop's own executor type rather than the type-erased default: the relay's
// per-exchange path is short enough for that to show.
using LoopExecutor = asio::io_context::executor_type;
using TcpSocket = asio::basic_stream_socket<asio::ip::tcp, LoopExecutor>;

class TcpSession : public std::enable_shared_from_this<TcpSession> {
public:
    using Clock = std::chrono::steady_clock;

    TcpSession(TcpSocket socket, ServerContext& context);
    ~TcpSession();
    TcpSession(const TcpSession&) = delete;
    TcpSession& operator=(const TcpSession&) = delete;

    TcpSocket& Socket() { return socket_; }
    ServerContext& Context() { return context_; }

    // Starts the idle watch; call once, after construction.
    void StartIdleWatch();
    // Something arrived: the connection is not idle.
    void Touch() { deadline_ = Clock::now() + context_.options.idleTimeout; }
    bool TimedOut() const { return timedOut_; }
    // Sends what is queued, then closes (a FIN, not a reset).
    void Close();

    // "addr:port" of the peer, for log lines.
    const std::string& Peer();

private:
    void ArmTimer();

    TcpSocket socket_;
    asio::ip::tcp::endpoint remote_;
    asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, LoopExecutor> timer_;
    ServerContext& context_;
    Clock::time_point deadline_;
    bool timedOut_ = false;
    std::string peer_;
};

}  // namespace server
