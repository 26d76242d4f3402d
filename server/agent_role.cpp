/*
 * Serves one agent connection: it reads exactly one fixed-size probe request and, when the bytes
 * are a probe, writes back the answer built from them. It then counts the answer and logs the
 * outcome at debug level. Only probes whose answer was fully written are counted.
 */
#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "server/log.h"
#include "server/probe_request.h"
#include "server/roles.h"

namespace server {

asio::awaitable<void> ServeAgent(std::shared_ptr<TcpSession> session) {
    ServerStats& stats = session->Context().stats;
    stats.agentConnections.Add();
    uint8_t request[kProbeRequestSize];
    TcpSocket& socket = session->Socket();
    asio::error_code ec;
    // async_read finishes only when the whole request has arrived or the connection fails, so a
    // short request leaves ec set and is never checked.
    co_await asio::async_read(socket, asio::buffer(request),
                              asio::redirect_error(asio::use_awaitable, ec));
    bool probe = !ec && IsProbeRequest(request, sizeof request);
    if (probe) {
        uint8_t answer[kProbeAnswerSize];
        BuildProbeAnswer(request, answer);
        co_await asio::async_write(socket, asio::buffer(answer),
                                   asio::redirect_error(asio::use_awaitable, ec));
        // ec now holds the write's result, so the log reports the write's error for a probe and
        // the read's error otherwise.
        if (!ec)
            stats.agentProbes.Add();
    }
    if (LogEnabled(LogLevel::Debug)) {
        LogLine(LogLevel::Debug, "agent_probe")
            .Add("role", "agent")
            .Add("peer", session->Peer())
            .Add("answered", probe && !ec)
            .Add("result", ec      ? ec.message()
                           : probe ? "ok"
                                   : "not_a_probe");
    }
}

}  // namespace server
