#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "server/server_context.h"
#include "server/tcp_session.h"

namespace server {

enum class TcpRole { Home, Agent, Relay, Callback };

const char* RoleName(TcpRole role);

// Accepts until the acceptor is closed or its loop stops; each connection goes to the next loop
// of the pool.
asio::awaitable<void> AcceptConnections(asio::ip::tcp::acceptor acceptor, TcpRole role,
                                        ServerContext& context);

// The home page: GET and HEAD get a small page, anything else an HTTP error.
asio::awaitable<void> ServeHome(std::shared_ptr<TcpSession> session);
// The agent: reads the probe, answers it, closes.
asio::awaitable<void> ServeAgent(std::shared_ptr<TcpSession> session);
// The relay: every piece read is written back as it came, then inspected for the statistics.
// Plain completion handlers rather than a coroutine: this path runs once per exchange.
void StartRelay(std::shared_ptr<TcpSession> session);
// The callback role: reads one request, connects back to the requester's address and sends it
// a datagram, answers with what happened, closes.
asio::awaitable<void> ServeCallback(std::shared_ptr<TcpSession> session);
// The tracker: answers well-formed probes on one UDP socket, within the per-source rate.
asio::awaitable<void> ServeTracker(asio::ip::udp::socket socket, ServerContext& context);

}  // namespace server
