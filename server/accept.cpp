#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "server/log.h"
#include "server/roles.h"

namespace server {
namespace {

asio::awaitable<void> ServeConnection(std::shared_ptr<TcpSession> session, TcpRole role) {
    session->StartIdleWatch();
    switch (role) {
        case TcpRole::Home:
            co_await ServeHome(session);
            break;
        case TcpRole::Agent:
            co_await ServeAgent(session);
            break;
        case TcpRole::Relay:
            co_await ServeRelay(session);
            break;
    }
    if (session->TimedOut() && LogEnabled(LogLevel::Debug)) {
        LogLine(LogLevel::Debug, "idle_timeout")
            .Add("role", RoleName(role))
            .Add("peer", session->Peer());
    }
    session->Close();
}

// Accept fails mostly for lack of descriptors or memory; pausing lets closing connections give
// some back instead of spinning on the error.
asio::awaitable<void> PauseAfterAcceptError(asio::ip::tcp::acceptor& acceptor) {
    asio::steady_timer timer(acceptor.get_executor(), std::chrono::milliseconds(50));
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

const char* RoleName(TcpRole role) {
    switch (role) {
        case TcpRole::Home:
            return "home";
        case TcpRole::Agent:
            return "agent";
        case TcpRole::Relay:
            return "relay";
    }
    return "?";
}

asio::awaitable<void> AcceptConnections(asio::ip::tcp::acceptor acceptor, TcpRole role,
                                        ServerContext& context) {
    for (;;) {
        asio::error_code ec;
        asio::ip::tcp::socket socket = co_await acceptor.async_accept(
            context.pool.Next(), asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            co_return;
        if (ec) {
            context.stats.errors.Add();
            LogLine(LogLevel::Warn, "accept_failed")
                .Add("role", RoleName(role))
                .Add("error", ec.message());
            co_await PauseAfterAcceptError(acceptor);
            continue;
        }
        if (!context.limit.TryAcquire()) {
            context.stats.connectionsRejected.Add();
            LogLine(LogLevel::Debug, "connection_rejected")
                .Add("role", RoleName(role))
                .Add("reason", "max_connections");
            asio::error_code ignored;
            socket.close(ignored);
            continue;
        }
        auto executor = socket.get_executor();
        auto session = std::make_shared<TcpSession>(std::move(socket), context);
        asio::co_spawn(
            executor, ServeConnection(std::move(session), role),
            [&context, role](std::exception_ptr error) {
                if (!error)
                    return;
                context.stats.errors.Add();
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    LogLine(LogLevel::Error, "connection_failed")
                        .Add("role", RoleName(role))
                        .Add("error", e.what());
                } catch (...) {
                    LogLine(LogLevel::Error, "connection_failed").Add("role", RoleName(role));
                }
            });
    }
}

}  // namespace server
