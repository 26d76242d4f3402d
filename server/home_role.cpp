#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "server/http_head.h"
#include "server/log.h"
#include "server/roles.h"

namespace server {
namespace {

// Also the cap on a request head: a longer one gets 431.
constexpr size_t kHomeBufferSize = 8192;

constexpr std::string_view kPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>PLIX</title></head>\n"
    "<body><h1>PLIX</h1><p>The service is running.</p></body></html>\n";

struct Reply {
    int status;
    const char* reason;
    bool body;  // send the page (or the status document)
    bool keepAlive;
    bool statusDocument = false;  // the status document instead of the page
};

// "/status", with or without a query.
bool IsStatusTarget(std::string_view target) {
    return target == "/status" || target.starts_with("/status?");
}

Reply ChooseReply(const HttpHead& head) {
    switch (head.status) {
        case HeadStatus::TooLarge:
            return {431, "Request Header Fields Too Large", false, false};
        case HeadStatus::Malformed:
        case HeadStatus::Incomplete:
            return {400, "Bad Request", false, false};
        case HeadStatus::Complete:
            break;
    }
    // Bodies are not read: a request that carries one ends the connection after the reply.
    bool keepAlive = head.keepAlive && !head.hasBody;
    const bool status = IsStatusTarget(head.target);
    if (head.method == "GET")
        return {200, "OK", true, keepAlive, status};
    if (head.method == "HEAD")
        return {200, "OK", false, keepAlive, status};
    return {405, "Method Not Allowed", false, false};
}

// `document` is the status document, used when the reply carries it.
std::string FormatReply(const Reply& reply, std::string_view document) {
    const std::string_view body = reply.statusDocument ? document : kPage;
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    text += "Server: linksurvey-server\r\nCache-Control: no-store\r\n";
    if (reply.status == 405)
        text += "Allow: GET, HEAD\r\n";
    if (reply.status == 200) {
        text += reply.statusDocument ? "Content-Type: application/json\r\n"
                                     : "Content-Type: text/html; charset=utf-8\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    } else {
        text += "Content-Length: 0\r\n";
    }
    text += reply.keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (reply.body)
        text += body;
    return text;
}

// After a final reply the client may still be sending (a body we do not read). Closing with
// unread bytes would reset the connection and could destroy the reply in flight, so stop
// sending, read and drop what comes until the client closes, a cap, or a time-out: the
// request clock runs again, so a body trickled in cannot hold the connection either.
asio::awaitable<void> DiscardUntilClosed(TcpSession& session,
                                         std::array<char, kHomeBufferSize>& buffer) {
    constexpr size_t kMaxDiscard = 64 * 1024;
    asio::error_code ec;
    session.StartRequestClock();
    session.Socket().shutdown(TcpSocket::shutdown_send, ec);
    for (size_t discarded = 0; !ec && discarded < kMaxDiscard;) {
        discarded += co_await session.Socket().async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace

asio::awaitable<void> ServeHome(std::shared_ptr<TcpSession> session) {
    ServerStats& stats = session->Context().stats;
    TcpSocket& socket = session->Socket();
    std::array<char, kHomeBufferSize> buffer;
    size_t filled = 0;
    asio::error_code ec;
    for (;;) {
        HttpHead head = ParseHttpHead(std::string_view(buffer.data(), filled), kHomeBufferSize);
        if (head.status == HeadStatus::Incomplete) {
            // The first request's clock runs from the accept; a later one's from its first byte.
            if (filled > 0)
                session->StartRequestClock();
            size_t n = co_await socket.async_read_some(
                asio::buffer(buffer.data() + filled, buffer.size() - filled),
                asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                break;
            session->Touch();
            filled += n;
            continue;
        }
        session->StopRequestClock();
        stats.homeRequests.Add();
        Reply reply = ChooseReply(head);
        if (LogEnabled(LogLevel::Debug)) {
            LogLine(LogLevel::Debug, "home_request")
                .Add("role", "home")
                .Add("peer", session->Peer())
                .Add("method", head.status == HeadStatus::Complete ? head.method : "-")
                .Add("target", head.status == HeadStatus::Complete ? head.target : "-")
                .Add("status", reply.status);
        }
        std::shared_ptr<const std::string> document;
        if (reply.statusDocument)
            document = session->Context().status.Document();
        std::string text = FormatReply(reply, document ? *document : std::string_view());
        co_await asio::async_write(socket, asio::buffer(text),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            break;
        }
        if (!reply.keepAlive) {
            co_await DiscardUntilClosed(*session, buffer);
            break;
        }
        // Keep what a pipelining client already sent behind this head.
        std::memmove(buffer.data(), buffer.data() + head.length, filled - head.length);
        filled -= head.length;
    }
}

}  // namespace server
