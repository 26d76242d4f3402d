/*
 * Runs one connection's lifetime: the constructor starts the request clock and the idle deadline,
 * and the destructor gives back one place under the per-source cap and one under the overall cap.
 * A single steady timer waits for the earlier of the two deadlines. When it fires, OnTimer either
 * records which deadline passed and closes the socket, or re-arms because a deadline has moved.
 * StartIdleWatch must come after the session is owned by a shared_ptr, since arming calls
 * shared_from_this.
 */
#include "server/tcp_session.h"

#include <algorithm>

#include "server/endpoint.h"

namespace server {

TcpSession::TcpSession(TcpSocket socket, const asio::ip::tcp::endpoint& source,
                       ServerContext& context)
    : socket_(std::move(socket)),
      remote_(source),
      timer_(socket_.get_executor()),
      context_(context),
      requestDeadline_(Clock::now() + context.options.requestTimeout) {
    // The request deadline was already set in the initialiser list, so the request clock runs from
    // the accept.
    Touch();
    asio::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

// Runs only once the last owner lets go; the timer handler stops holding a reference once the
// socket is closed.
TcpSession::~TcpSession() {
    context_.sources.Release(remote_.address());
    context_.limit.Release();
}

void TcpSession::StartIdleWatch() {
    ArmTimer();
}

void TcpSession::StartRequestClock() {
    // time_point::max() marks a stopped clock, so a call while a request is already timed keeps
    // its earlier deadline.
    if (requestDeadline_ != Clock::time_point::max())
        return;
    requestDeadline_ = Clock::now() + context_.options.requestTimeout;
    // The timer may be set for the later idle deadline; bring it forward.
    if (requestDeadline_ < armedFor_ && socket_.is_open())
        ArmTimer();
}

void TcpSession::ArmTimer() {
    // The timer waits for the earlier deadline: idle at now+60s and request at now+10s arm it for
    // now+10s.
    armedFor_ = std::min(deadline_, requestDeadline_);
    // Re-arming cancels the wait before; its handler sees the error and leaves.
    timer_.expires_at(armedFor_);
    // The handler holds the session alive only while the socket is open.
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec || !self->socket_.is_open())
            return;
        self->OnTimer();
    });
}

void TcpSession::OnTimer() {
    const Clock::time_point now = Clock::now();
    // The request deadline is checked first, so when both have passed the reason is
    // request_timeout and that counter goes up.
    if (now >= requestDeadline_) {
        timedOut_ = "request_timeout";
        context_.stats.requestTimeouts.Add();
    } else if (now >= deadline_) {
        timedOut_ = "idle_timeout";
    } else {
        // Touch or Hold pushed the deadline past the one armed for, so the timer woke early and
        // waits again.
        ArmTimer();
        return;
    }
    asio::error_code ignored;
    socket_.close(ignored);
}

void TcpSession::Close() {
    asio::error_code ignored;
    // Cancelling makes the pending wait finish with an error, so its handler returns without
    // calling OnTimer.
    timer_.cancel();
    if (socket_.is_open()) {
        socket_.shutdown(TcpSocket::shutdown_send, ignored);
        socket_.close(ignored);
    }
}

const std::string& TcpSession::Peer() {
    // Built on first use and cached; later calls return the same string.
    if (peer_.empty())
        peer_ = FormatEndpoint(remote_.address(), remote_.port());
    return peer_;
}

}  // namespace server
