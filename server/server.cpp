/*
 * Binds each configured role address to an acceptor or socket on the IoPool's loops, then hands
 * them to the role coroutines and runs the loops until a signal stops them. Bind fills
 * tcpListeners_, udpSockets_ and callbackSockets_. Run moves the acceptors and tracker sockets
 * into spawned coroutines and clears those two vectors, so Bind has to come first. The signal set,
 * the stats timer and the status timer live on the main loop and re-arm themselves after each
 * firing. The destructor closes all of them before the pool shuts down.
 */
#include "server/server.h"

#include <sys/socket.h>

#include <chrono>
#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/v6_only.hpp>

#include "server/endpoint.h"
#include "server/log.h"
#include "server/roles.h"
#include "wire/status_document.h"

namespace server {
namespace {

// 4 << 20 is 4,194,304 bytes (4 MiB), asked for each tracker socket's receive buffer.
constexpr int kTrackerReceiveBuffer = 4 << 20;
// How often the status file is looked at for a change.
constexpr std::chrono::seconds kStatusPollInterval(1);
// Tries at a UDP port equal to a TCP port the system chose, which may be taken for UDP.
constexpr int kCallbackBindTries = 8;

// The status document when no file gives one: this server's own roles, all up.
std::string OwnStatusDocument(const ServerOptions& options) {
    // A role is listed when it has at least one endpoint, in the fixed order below, and always as
    // up; with only relay and tracker configured the document holds tracker, then relay.
    std::vector<service_status::RoleState> roles;
    const std::pair<const char*, bool> served[] = {{"home", !options.home.empty()},
                                                   {"tracker", !options.tracker.empty()},
                                                   {"agent", !options.agent.empty()},
                                                   {"relay", !options.relay.empty()},
                                                   {"callback", !options.callback.empty()}};
    for (const auto& [name, serving] : served) {
        if (serving)
            roles.push_back({name, true});
    }
    return service_status::BuildDocument(roles);
}

// One line such as "cannot bind relay", the formatted endpoint, then the system's message after a
// colon.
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

// A null exception_ptr means the spawned coroutine ended without throwing, so nothing is logged.
void LogFailure(const char* what, std::exception_ptr error) {
    if (error)
        LogLine(LogLevel::Error, what).AddException(error);
}

}  // namespace

// Members are built in their declaration order, and context_ comes last, so every reference it
// takes is to a constructed member; it binds options_, the copy, and not the caller's argument.
Server::Server(const ServerOptions& options)
    : options_(options),
      limit_(options.maxConnections),
      sources_(options.maxPerSource),
      callbacks_(options.callbackPerMinute),
      status_(OwnStatusDocument(options)),
      pool_(options.threads),
      context_{options_, stats_, pool_, limit_, sources_, callbacks_, status_} {}

Server::~Server() {
    // Sockets first, while their loops still exist; the pool's own teardown then frees the
    // coroutines (and with them the open connections).
    signals_.reset();
    statsTimer_.reset();
    statusTimer_.reset();
    tcpListeners_.clear();
    udpSockets_.clear();
    // The loops have stopped: no callback sends from these any more.
    callbackSockets_.clear();
    pool_.Shutdown();
}

// Each step runs only while ec is clear, so the first failure is the one reported and the acceptor
// is dropped unlistened. reuse_address lets a restart bind a port still holding old connections;
// v6_only keeps an IPv6 listener off the IPv4 side of the port. New listeners are appended, and
// BindCallback relies on back() being the one just bound.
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
        // A refused size is ignored: the socket keeps the default buffer rather than failing the
        // bind.
        socket.set_option(asio::socket_base::receive_buffer_size(kTrackerReceiveBuffer), ignored);
    }
    if (ec) {
        *error = BindError("tracker", endpoint, ec);
        return false;
    }
    udpSockets_.push_back(std::move(socket));
    return true;
}

// The UDP socket must share the TCP listener's port. With port 0 the system picks the TCP port,
// and that number may be taken for UDP; the pair is then dropped and tried again, up to
// kCallbackBindTries times. A fixed port, or any other error, fails at once.
bool Server::BindCallback(const Endpoint& endpoint, std::string* error) {
    for (int attempt = 1;; ++attempt) {
        if (!BindTcp(endpoint, TcpRole::Callback, error))
            return false;
        // The datagrams leave from the port the requests come to.
        const uint16_t port = tcpListeners_.back().acceptor.local_endpoint().port();
        asio::ip::udp::endpoint local(endpoint.address, port);
        asio::ip::udp::socket socket(pool_.Main());
        asio::error_code ec;
        socket.open(local.protocol(), ec);
        if (!ec && endpoint.address.is_v6())
            socket.set_option(asio::ip::v6_only(true), ec);
        if (!ec)
            socket.bind(local, ec);
        if (!ec) {
            // Nothing is read from it: what others send there may take only the least room.
            asio::error_code ignored;
            socket.set_option(asio::socket_base::receive_buffer_size(1), ignored);
            callbackSockets_.push_back(std::move(socket));
            return true;
        }
        // Removes and closes the listener this attempt added, so a failed try leaves nothing
        // bound.
        tcpListeners_.pop_back();
        // The error names the port actually tried, which with port 0 is the system's choice and
        // not 0.
        if (endpoint.port != 0 || ec != asio::error::address_in_use ||
            attempt == kCallbackBindTries) {
            *error = BindError("callback", {endpoint.address, port}, ec) + " (udp)";
            return false;
        }
    }
}

// The status file is checked before any port is taken, so a bad file fails without binding
// anything.
bool Server::Bind(std::string* error) {
    if (!options_.statusFile.empty() && !status_.Load(options_.statusFile, error))
        return false;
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
            // The && short-circuits: after the first failure nothing more is bound, and error
            // keeps that first message.
            ok = ok && BindTcp(endpoint, role.role, error);
        }
    }
    for (const Endpoint& endpoint : options_.tracker)
        ok = ok && BindUdp(endpoint, error);
    for (const Endpoint& endpoint : options_.callback)
        ok = ok && BindCallback(endpoint, error);
    if (!ok) {
        // Clearing closes whatever was bound before the failure.
        tcpListeners_.clear();
        udpSockets_.clear();
        callbackSockets_.clear();
        return false;
    }
    // Senders are registered only once every bind has succeeded; the sockets stay in
    // callbackSockets_, which Run never clears, so their handles remain open until the destructor.
    for (auto& socket : callbackSockets_)
        callbacks_.AddSender(socket.local_endpoint(), socket.native_handle());
    for (auto& listener : tcpListeners_) {
        auto local = listener.acceptor.local_endpoint();
        LogListening(RoleName(listener.role), "tcp", local.address(), local.port());
    }
    for (auto& socket : udpSockets_) {
        auto local = socket.local_endpoint();
        LogListening("tracker", "udp", local.address(), local.port());
    }
    for (auto& socket : callbackSockets_) {
        auto local = socket.local_endpoint();
        LogListening("callback", "udp", local.address(), local.port());
    }
    return true;
}

void Server::Run() {
    for (auto& listener : tcpListeners_) {
        // Acceptors run on the main loop; each tracker coroutine below is spawned on its socket's
        // own executor, so it stays on the loop BindUdp chose.
        asio::co_spawn(pool_.Main(),
                       AcceptConnections(std::move(listener.acceptor), listener.role, context_),
                       [](std::exception_ptr e) { LogFailure("accept_loop_failed", e); });
    }
    // The elements are moved-from now; clearing drops the empty shells.
    tcpListeners_.clear();
    for (auto& socket : udpSockets_) {
        auto executor = socket.get_executor();
        asio::co_spawn(executor, ServeTracker(std::move(socket), context_),
                       [](std::exception_ptr e) { LogFailure("tracker_failed", e); });
    }
    udpSockets_.clear();
    // Armed before pool_.Run so their first waits are already pending when the loops start.
    WaitForSignals();
    ArmStatsTimer();
    ArmStatusTimer();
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
    if (!options_.callback.empty()) {
        LogLine(LogLevel::Info, "callback_limits")
            .Add("per_minute", options_.callbackPerMinute)
            .Add("timeout_ms", static_cast<int64_t>(options_.callbackTimeout.count()));
    }
    // Blocks until the pool stops, with this thread running one of the loops.
    pool_.Run();
}

void Server::Stop() {
    pool_.Stop();
}

void Server::LogStats() {
    LogLine(LogLevel::Info, "stats").AddFields(FormatStatsFields(stats_));
}

// The signal set is made once and reused. SIGUSR1 logs statistics and waits again; SIGTERM and
// SIGINT stop the pool without re-arming. An error, such as a cancelled wait, returns without
// re-arming.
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
        // Only SIGTERM or SIGINT reach here, so anything that is not SIGTERM is SIGINT.
        LogLine(LogLevel::Info, "stopping").Add("signal", signal == SIGTERM ? "SIGTERM" : "SIGINT");
        Stop();
    });
}

void Server::ArmStatsTimer() {
    // An interval of zero turns periodic statistics off.
    if (options_.statsInterval.count() == 0)
        return;
    if (!statsTimer_)
        statsTimer_ = std::make_unique<asio::steady_timer>(pool_.Main());
    statsTimer_->expires_after(options_.statsInterval);
    // Each firing logs and then re-arms, so lines come one interval after the previous handler
    // ran.
    statsTimer_->async_wait([this](const asio::error_code& ec) {
        if (ec)
            return;
        LogStats();
        ArmStatsTimer();
    });
}

}  // namespace server

namespace server {

void Server::ArmStatusTimer() {
    // Without a status file there is nothing to poll; Refresh itself skips unchanged files, so a
    // poll every second costs a stat call.
    if (options_.statusFile.empty())
        return;
    if (!statusTimer_)
        statusTimer_ = std::make_unique<asio::steady_timer>(pool_.Main());
    statusTimer_->expires_after(kStatusPollInterval);
    statusTimer_->async_wait([this](const asio::error_code& ec) {
        if (ec)
            return;
        status_.Refresh();
        ArmStatusTimer();
    });
}

}  // namespace server
