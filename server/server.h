#pragma once

#include <memory>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include "server/io_pool.h"
#include "server/options.h"
#include "server/roles.h"
#include "server/server_context.h"
#include "server/stats.h"

namespace server {

// The daemon: binds every role's addresses, runs the loops, logs statistics, stops on a signal.
class Server {
public:
    explicit Server(const ServerOptions& options);
    ~Server();

    // Binds every address and logs a "listening" line for each. False, with a one-line error,
    // when one of them cannot be bound; nothing is left bound then.
    bool Bind(std::string* error);
    // Serves until SIGTERM or SIGINT (or Stop); the calling thread runs one of the loops.
    void Run();
    void Stop();
    void LogStats();

private:
    bool BindTcp(const Endpoint& endpoint, TcpRole role, std::string* error);
    bool BindUdp(const Endpoint& endpoint, std::string* error);
    void WaitForSignals();
    void ArmStatsTimer();

    // The pool is shut down first of all: coroutines it frees still touch the others.
    ServerOptions options_;
    ServerStats stats_;
    ConnectionLimit limit_;
    SourceLimit sources_;
    IoPool pool_;
    ServerContext context_;

    struct TcpListener {
        asio::ip::tcp::acceptor acceptor;
        TcpRole role;
    };
    std::vector<TcpListener> tcpListeners_;
    std::vector<asio::ip::udp::socket> udpSockets_;
    std::unique_ptr<asio::signal_set> signals_;
    std::unique_ptr<asio::steady_timer> statsTimer_;
};

}  // namespace server
