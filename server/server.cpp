#include "server/server.h"

#include <sys/socket.h>

#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/v6_only.hpp>

#include "server/endpoint.h"
#include "server/log.h"
#include "server/roles.h"

namespace server {
namespace {

constexpr int kTrackerReceiveBuffer = 4 << 20;

std::string BindError(const char* role, const Endpoint& endpoint, const asio::error_code& ec) {
    return std::string("cannot bind ") + role + " " +
           FormatEndpoint(endpoint.address, endpoint.port) + ": " + ec.message();
}

void LogListening(const char* role, const char* transport, const asio::ip::address& address,
                  uint16_t port) {
    LogLine(LogLevel::Info, "listening")
        .Add("role", role)
        .Add("addr", FormatEndpoint(address, port))
        .Add("transport", transport);
}

void LogFailure(const char* what, std::exception_ptr error) {
    if (error)
        LogLine(LogLevel::Error, what).AddException(error);
}

}  // namespace

Server::Server(const ServerOptions& options)
    : options_(options),
      limit_(options.maxConnections),
      sources_(options.maxPerSource),
      pool_(options.threads),
      context_{options_, stats_, pool_, limit_, sources_} {}

Server::~Server() {
    // Sockets first, while their loops still exist; the pool's own teardown then frees the
    // coroutines (and with them the open connections).
    signals_.reset();
    statsTimer_.reset();
    tcpListeners_.clear();
    udpSockets_.clear();
    pool_.Shutdown();
}

bool Server::BindTcp(const Endpoint& endpoint, TcpRole role, std::string* error) {
    asio::ip::tcp::endpoint local(endpoint.address, endpoint.port);
    asio::ip::tcp::acceptor acceptor(pool_.Main());
    asio::error_code ec;
    acceptor.open(local.protocol(), ec);
    if (!ec)
        acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec && endpoint.address.is_v6())
        acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec)
        acceptor.bind(local, ec);
    if (!ec)
        acceptor.listen(SOMAXCONN, ec);
    if (ec) {
        *error = BindError(RoleName(role), endpoint, ec);
        return false;
    }
    tcpListeners_.push_back({std::move(acceptor), role});
    return true;
}

bool Server::BindUdp(const Endpoint& endpoint, std::string* error) {
    asio::ip::udp::endpoint local(endpoint.address, endpoint.port);
    // Spread the trackers over the loops; each socket stays on one.
    asio::ip::udp::socket socket(pool_.At(udpSockets_.size() % pool_.Size()));
    asio::error_code ec;
    socket.open(local.protocol(), ec);
    if (!ec && endpoint.address.is_v6())
        socket.set_option(asio::ip::v6_only(true), ec);
    if (!ec)
        socket.bind(local, ec);
    if (!ec) {
        // A flood comes in bursts, and the loop may be busy elsewhere for a few milliseconds:
        // room for tens of thousands of probes instead of the default's few hundred, so that a
        // client's probe is not dropped by the kernel. Capped by net.core.rmem_max.
        asio::error_code ignored;
        socket.set_option(asio::socket_base::receive_buffer_size(kTrackerReceiveBuffer), ignored);
    }
    if (ec) {
        *error = BindError("tracker", endpoint, ec);
        return false;
    }
    udpSockets_.push_back(std::move(socket));
    return true;
}

bool Server::Bind(std::string* error) {
    struct TcpRoleList {
        TcpRole role;
        const std::vector<Endpoint>& endpoints;
    };
    const TcpRoleList roles[] = {{TcpRole::Home, options_.home},
                                 {TcpRole::Agent, options_.agent},
                                 {TcpRole::Relay, options_.relay}};
    bool ok = true;
    for (const auto& role : roles) {
        for (const Endpoint& endpoint : role.endpoints) {
            ok = ok && BindTcp(endpoint, role.role, error);
        }
    }
    for (const Endpoint& endpoint : options_.tracker)
        ok = ok && BindUdp(endpoint, error);
    if (!ok) {
        tcpListeners_.clear();
        udpSockets_.clear();
        return false;
    }
    for (auto& listener : tcpListeners_) {
        auto local = listener.acceptor.local_endpoint();
        LogListening(RoleName(listener.role), "tcp", local.address(), local.port());
    }
    for (auto& socket : udpSockets_) {
        auto local = socket.local_endpoint();
        LogListening("tracker", "udp", local.address(), local.port());
    }
    return true;
}

void Server::Run() {
    for (auto& listener : tcpListeners_) {
        asio::co_spawn(pool_.Main(),
                       AcceptConnections(std::move(listener.acceptor), listener.role, context_),
                       [](std::exception_ptr e) { LogFailure("accept_loop_failed", e); });
    }
    tcpListeners_.clear();
    for (auto& socket : udpSockets_) {
        auto executor = socket.get_executor();
        asio::co_spawn(executor, ServeTracker(std::move(socket), context_),
                       [](std::exception_ptr e) { LogFailure("tracker_failed", e); });
    }
    udpSockets_.clear();
    WaitForSignals();
    ArmStatsTimer();
    if (options_.relayMode != RelayMode::Echo) {
        // Not a relay for clients in the field: say so where an operator looks first.
        LogLine(LogLevel::Warn, "relay_mode").Add("mode", RelayModeName(options_.relayMode));
    }
    LogLine(LogLevel::Info, "started")
        .Add("threads", static_cast<uint64_t>(pool_.Size()))
        .Add("max_connections", static_cast<uint64_t>(options_.maxConnections))
        .Add("max_per_source", static_cast<uint64_t>(options_.maxPerSource))
        .Add("idle_timeout_ms", static_cast<int64_t>(options_.idleTimeout.count()))
        .Add("request_timeout_ms", static_cast<int64_t>(options_.requestTimeout.count()));
    pool_.Run();
}

void Server::Stop() {
    pool_.Stop();
}

void Server::LogStats() {
    LogLine(LogLevel::Info, "stats").AddFields(FormatStatsFields(stats_));
}

void Server::WaitForSignals() {
    if (!signals_)
        signals_ = std::make_unique<asio::signal_set>(pool_.Main(), SIGTERM, SIGINT, SIGUSR1);
    signals_->async_wait([this](const asio::error_code& ec, int signal) {
        if (ec)
            return;
        if (signal == SIGUSR1) {
            LogStats();
            WaitForSignals();
            return;
        }
        LogLine(LogLevel::Info, "stopping").Add("signal", signal == SIGTERM ? "SIGTERM" : "SIGINT");
        Stop();
    });
}

void Server::ArmStatsTimer() {
    if (options_.statsInterval.count() == 0)
        return;
    if (!statsTimer_)
        statsTimer_ = std::make_unique<asio::steady_timer>(pool_.Main());
    statsTimer_->expires_after(options_.statsInterval);
    statsTimer_->async_wait([this](const asio::error_code& ec) {
        if (ec)
            return;
        LogStats();
        ArmStatsTimer();
    });
}

}  // namespace server
