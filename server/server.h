#pragma once

#include <memory>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include "server/callback_gate.h"
#include "server/io_pool.h"
#include "server/options.h"
#include "server/roles.h"
#include "server/server_context.h"
#include "server/stats.h"
#include "server/status_source.h"

namespace server {

// The daemon: binds every role's addresses, runs the loops, logs statistics, stops on a signal.
class Server {
public:
    explicit Server(const ServerOptions& options);
    ~Server();

    // Reads the status file, if one is given, then binds every address and logs a "listening"
    // line for each. False, with a one-line error, when the status file is not a valid status
    // document or an address cannot be bound; nothing is left bound then.
    bool Bind(std::string* error);
    // Serves until SIGTERM or SIGINT (or Stop); the calling thread runs one of the loops.
    void Run();
    void Stop();
    void LogStats();

private:
    bool BindTcp(const Endpoint& endpoint, TcpRole role, std::string* error);
    bool BindUdp(const Endpoint& endpoint, std::string* error);
    bool BindCallback(const Endpoint& endpoint, std::string* error);
    void WaitForSignals();
    void ArmStatsTimer();
    void ArmStatusTimer();

    // The pool is shut down first of all: coroutines it frees still touch the others.
    ServerOptions options_;
    ServerStats stats_;
    ConnectionLimit limit_;
    SourceLimit sources_;
    CallbackGate callbacks_;
    StatusSource status_;
    IoPool pool_;
    ServerContext context_;

    struct TcpListener {
        asio::ip::tcp::acceptor acceptor;
        TcpRole role;
    };
    std::vector<TcpListener> tcpListeners_;
    std::vector<asio::ip::udp::socket> udpSockets_;
    // The callback role's datagrams leave from these; never read.
    std::vector<asio::ip::udp::socket> callbackSockets_;
    std::unique_ptr<asio::signal_set> signals_;
    std::unique_ptr<asio::steady_timer> statsTimer_;
    std::unique_ptr<asio::steady_timer> statusTimer_;
};

}  // namespace server
