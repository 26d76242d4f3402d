#include "server/tcp_session.h"

#include "server/endpoint.h"

namespace server {

TcpSession::TcpSession(TcpSocket socket, ServerContext& context)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), context_(context) {
    Touch();
    asio::error_code ignored;
    remote_ = socket_.remote_endpoint(ignored);
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

TcpSession::~TcpSession() {
    context_.limit.Release();
}

void TcpSession::StartIdleWatch() {
    ArmTimer();
}

void TcpSession::ArmTimer() {
    timer_.expires_at(deadline_);
    // The handler holds the session alive only while the socket is open.
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec || !self->socket_.is_open())
            return;
        if (Clock::now() < self->deadline_) {
            self->ArmTimer();
            return;
        }
        self->timedOut_ = true;
        asio::error_code ignored;
        self->socket_.close(ignored);
    });
}

void TcpSession::Close() {
    asio::error_code ignored;
    timer_.cancel();
    if (socket_.is_open()) {
        socket_.shutdown(TcpSocket::shutdown_send, ignored);
        socket_.close(ignored);
    }
}

const std::string& TcpSession::Peer() {
    if (peer_.empty())
        peer_ = FormatEndpoint(remote_.address(), remote_.port());
    return peer_;
}

}  // namespace server
