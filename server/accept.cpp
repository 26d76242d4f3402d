/*
 * Accepts TCP connections on one listener and hands each to a session on a loop from the context's
 * pool. AcceptConnections waits until the listener is readable, then AcceptPending drains up to 64
 * waiting connections with accept4. Each connection needs a place under the overall limit and one
 * under its source's limit, both taken by TakePlaces. HandOff then posts it to a loop, where it
 * becomes a TcpSession: relay sessions go to StartRelay, the rest to ServeConnection as a
 * coroutine.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "server/log.h"
#include "server/roles.h"

namespace server {
namespace {

// Relay never reaches here, since HandOff sends it to StartRelay; so any role not Home or Callback
// is served as Agent.
asio::awaitable<void> ServeConnection(std::shared_ptr<TcpSession> session, TcpRole role) {
    if (role == TcpRole::Home) {
        co_await ServeHome(session);
    } else if (role == TcpRole::Callback) {
        co_await ServeCallback(session);
    } else {
        co_await ServeAgent(session);
    }
    // The level is checked first so no log line is built for a session that will not be logged.
    if (session->TimedOut() && LogEnabled(LogLevel::Debug)) {
        LogLine(LogLevel::Debug, session->TimeoutReason())
            .Add("role", RoleName(role))
            .Add("peer", session->Peer());
    }
    // Runs after every role's serve returns, so each session is closed on the normal path.
    session->Close();
}

// Accept fails mostly for lack of descriptors or memory; pausing lets closing connections give
// some back instead of spinning on the error.
asio::awaitable<void> PauseAfterAcceptError(asio::ip::tcp::acceptor& acceptor) {
    asio::steady_timer timer(acceptor.get_executor(), std::chrono::milliseconds(50));
    // A cancelled wait only ends the pause early; the error is dropped.
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// A descriptor that closes itself unless released.
class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    // Leaves -1 in the source, so only one OwnedFd ever closes the descriptor.
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Hands the descriptor over with -1 left behind, so this object no longer closes it.
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The accepted descriptor becomes a socket on its loop's own thread, so every loop only ever
// touches its own sockets and needs no locking.
void HandOff(OwnedFd fd, const asio::ip::tcp::endpoint& peer, TcpRole role,
             ServerContext& context) {
    asio::io_context& loop = context.pool.Next();
    // `mutable` lets the lambda call Release on its captured OwnedFd.
    asio::post(loop, [fd = std::move(fd), peer, role, &context, &loop]() mutable {
        TcpSocket socket(loop.get_executor());
        asio::error_code ec;
        socket.assign(peer.protocol(), fd.Release(), ec);
        // With no session to give them back later, both places taken in TakePlaces are returned
        // here.
        if (ec) {
            context.sources.Release(peer.address());
            context.limit.Release();
            context.stats.errors.Add();
            return;
        }
        auto session = std::make_shared<TcpSession>(std::move(socket), peer, context);
        // Started before the role split, so relay sessions are watched for idleness too.
        session->StartIdleWatch();
        if (role == TcpRole::Relay) {
            StartRelay(std::move(session));
            return;
        }
        asio::co_spawn(loop, ServeConnection(std::move(session), role),
                       [&context, role](std::exception_ptr error) {
                           if (error) {
                               context.stats.errors.Add();
                               LogLine(LogLevel::Error, "connection_failed")
                                   .Add("role", RoleName(role))
                                   .AddException(error);
                           }
                       });
    });
}

void LogRejected(TcpRole role, const char* reason) {
    if (LogEnabled(LogLevel::Debug)) {
        LogLine(LogLevel::Debug, "connection_rejected")
            .Add("role", RoleName(role))
            .Add("reason", reason);
    }
}

// A place under the overall cap and one under the source's; false (and a count) for either
// that is full.
bool TakePlaces(const asio::ip::address& source, TcpRole role, ServerContext& context) {
    // The overall place is taken first, so when the source is full it has to be handed back below
    // to keep the count right.
    if (!context.limit.TryAcquire()) {
        context.stats.connectionsRejected.Add();
        LogRejected(role, "max_connections");
        return false;
    }
    if (!context.sources.TryAcquire(source)) {
        context.limit.Release();
        context.stats.connectionsRejectedPerSource.Add();
        LogRejected(role, "max_per_source");
        return false;
    }
    return true;
}

// Takes the connections waiting on the listener (a bounded batch, so one busy listener does not
// starve the loop). False when accept failed for lack of descriptors or memory.
bool AcceptPending(asio::ip::tcp::acceptor& acceptor, TcpRole role, ServerContext& context) {
    // Each call takes at most 64 connections; the next readiness wait picks up any left.
    for (int i = 0; i < 64; ++i) {
        asio::ip::tcp::endpoint peer;
        socklen_t size = static_cast<socklen_t>(peer.capacity());
        int fd =
            ::accept4(acceptor.native_handle(), peer.data(), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The queue is empty: everything pending has been taken.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            // An interrupted call, or a connection that was gone before it could be accepted,
            // affects only that attempt, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
                continue;
            }
            context.stats.errors.Add();
            LogLine(LogLevel::Warn, "accept_failed")
                .Add("role", RoleName(role))
                .Add("error", std::strerror(errno));
            return false;
        }
        // Shrinks the endpoint to the address length accept4 actually wrote.
        peer.resize(size);
        if (!TakePlaces(peer.address(), role, context)) {
            ::close(fd);
            continue;
        }
        HandOff(OwnedFd(fd), peer, role, context);
    }
    return true;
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
        case TcpRole::Callback:
            return "callback";
    }
    // Reached only for a value outside the four roles.
    return "?";
}

asio::awaitable<void> AcceptConnections(asio::ip::tcp::acceptor acceptor, TcpRole role,
                                        ServerContext& context) {
    asio::error_code ec;
    // Lets accept4 on the native handle return EAGAIN instead of blocking the loop. A failure is
    // ignored.
    acceptor.non_blocking(true, ec);
    for (;;) {
        co_await acceptor.async_wait(asio::ip::tcp::acceptor::wait_read,
                                     asio::redirect_error(asio::use_awaitable, ec));
        // The coroutine ends when the wait is cancelled or the listener has been closed.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
            co_return;
        }
        // Only an accept failure that is not transient or an empty queue leads to the pause before
        // the next wait.
        if (!AcceptPending(acceptor, role, context)) {
            co_await PauseAfterAcceptError(acceptor);
        }
    }
}

}  // namespace server
