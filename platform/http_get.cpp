/*
 * Turns a URL into one GET on a socket, and its outcome into true or a reason. RouteGet parses the
 * URL, picks the proxy and resolves the peer, and HttpGetRequest writes the head. BoundedExchange
 * sends it and reads into a buffer, with a test that says when enough has come. HttpGet stops at a
 * status line, while HttpFetch stops at a whole answer as ReadHttpAnswer judges it. Both word
 * failures before an answer through ExchangeFailure, and every reason about the peer is prefixed
 * with the proxy when one is used.
 */
#include "platform/http_get.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/error_text.h"
#include "platform/net.h"
#include "platform/tcp_exchange.h"

// One plain-HTTP request whose status line is all the check reads: written here on the
// program's own sockets rather than through libcurl, whose TLS, LDAP, SSH and Kerberos
// libraries cost about 8 MB resident in every run for being linked (bench/README.md).
// The URL and proxy rules it follows are in http_url.cpp.
namespace platform {
namespace {

// "HTTP/1.1 200" is all the answer that is read.
constexpr size_t kStatusLineLength = 12;

// ETIMEDOUT reads "timed out"; any other errno takes ErrorText's wording.
std::string FailureText(int error) {
    return error == ETIMEDOUT ? "timed out" : ErrorText(error);
}

// The Host value leaves the port out only when it is 80, so a host h on port 8080 gives "h:8080".
std::string HostField(const HttpUrl& url) {
    return url.port == 80 ? url.host : url.host + ":" + std::to_string(url.port);
}

// The head an answer may have besides its body, and a chunked body's framing.
constexpr size_t kHeadRoom = 8192 + 2048;

// Where a GET goes: the URL's server, or the proxy the environment names for it, resolved.
struct GetRoute {
    HttpUrl target;
    std::optional<HttpUrl> proxy;
    // The address actually connected to: the proxy's when there is one, else the server's.
    sockaddr_in endpoint{};
    std::string through;  // "through the proxy HOST, " before each failure's words, or empty
};

// Stops at the first failing step, with `why` set by that step: the URL, then the proxy choice
// with std::getenv as the environment, then the name lookup. `through` is set before the lookup,
// so a proxy name that does not resolve is reported as the proxy's.
bool RouteGet(const std::string& url, GetRoute* route, std::string& why) {
    if (!ParseHttpUrl(url, &route->target, &why))
        return false;
    if (!ProxyFor(route->target, std::getenv, &route->proxy, &why))
        return false;
    const HttpUrl& peer = route->proxy ? *route->proxy : route->target;
    if (route->proxy)
        route->through = "through the proxy " + HostField(*route->proxy) + ", ";
    in_addr address{};
    if (!ResolveIPv4(peer.host, &address)) {
        why = route->through + "the name " + peer.host + " does not resolve";
        return false;
    }
    route->endpoint = MakeAddress(address, peer.port);
    return true;
}

// What connecting to and asking `peer` came to, when it did not come to an answer.
std::string ExchangeFailure(const ExchangeResult& result, const std::string& through,
                            const std::string& where) {
    // NoSocket gets no `through` prefix, since it fails before any peer is involved. Both callers
    // come here only when the status is not Done.
    switch (result.status) {
        case ExchangeStatus::NoSocket:
            return "no socket: " + FailureText(result.error);
        case ExchangeStatus::ConnectFailed:
            return through + "connecting to " + where + " failed: " + FailureText(result.error);
        case ExchangeStatus::SendFailed:
            return through + "sending the request to " + where +
                   " failed: " + FailureText(result.error);
        case ExchangeStatus::ReceiveFailed:
            return through + "reading the answer from " + where +
                   " failed: " + FailureText(result.error);
        case ExchangeStatus::Done:
            break;
    }
    return {};
}

}  // namespace

bool HttpFetch(const std::string& url, const HttpFetchOptions& options, HttpAnswer* answer,
               std::string* error) {
    std::string unused;
    // A null `error` sends the reason to a local string, so the code below can assign to `why`
    // unconditionally.
    std::string& why = error != nullptr ? *error : unused;
    why.clear();

    GetRoute route;
    if (!RouteGet(url, &route, why))
        return false;
    const std::string& through = route.through;
    const sockaddr_in& endpoint = route.endpoint;
    const std::string request =
        HttpGetRequest(route.target, route.proxy ? &*route.proxy : nullptr, options.userAgent);
    // Room for the head, twice the body limit and one more byte; with the defaults this is 10240 +
    // 8192 + 1 = 18433 bytes.
    std::vector<char> buffer(kHeadRoom + 2 * options.maxBodyBytes + 1);
    HttpAnswer read;
    const ExchangeResult result = BoundedExchange(
        endpoint, request, buffer.data(), buffer.size(), options.totalTimeoutMs,
        [&](std::string_view received) {
            return ReadHttpAnswer(received, false, options.maxBodyBytes, &read) !=
                   HttpAnswerState::Incomplete;
        },
        options.connectTimeoutMs);

    const std::string where = EndpointText(endpoint);
    if (result.status != ExchangeStatus::Done) {
        why = ExchangeFailure(result, through, where);
        return false;
    }
    // A read reaching one byte short of the buffer counts as full: the answer may go on past what
    // fitted.
    const bool full = result.received + 1 == buffer.size();
    const std::string_view received(buffer.data(), result.received);
    // `closed` is true only when the exchange ended by neither time-out nor a full buffer, so a
    // body running to the close counts Whole only after a real close.
    switch (ReadHttpAnswer(received, !result.timedOut && !full, options.maxBodyBytes, &read)) {
        case HttpAnswerState::Whole:
            *answer = std::move(read);
            return true;
        case HttpAnswerState::TooLarge:
            why = through + "the answer from " + where + " is larger than " +
                  std::to_string(options.maxBodyBytes) + " bytes";
            return false;
        case HttpAnswerState::Malformed:
            why = through + "the answer from " + where + " is not HTTP that can be read";
            return false;
        case HttpAnswerState::Incomplete:
            break;
    }
    // A full buffer is reported first, even when the time-out also passed; then the time-out, then
    // a close with nothing read, then a close partway.
    if (full)
        why = through + "the answer from " + where + " is larger than " +
              std::to_string(options.maxBodyBytes) + " bytes";
    else if (result.timedOut)
        why = through + "no whole answer from " + where + " within " +
              std::to_string(options.totalTimeoutMs) + " ms";
    else if (received.empty())
        why = through + where + " closed the connection without an answer";
    else
        why = through + "the answer from " + where + " was cut short";
    return false;
}

bool HttpGet(const std::string& url, const HttpGetOptions& options, std::string* error) {
    std::string unused;
    std::string& why = error != nullptr ? *error : unused;
    why.clear();

    GetRoute route;
    if (!RouteGet(url, &route, why))
        return false;
    const std::string& through = route.through;
    const sockaddr_in& endpoint = route.endpoint;
    const std::string request =
        HttpGetRequest(route.target, route.proxy ? &*route.proxy : nullptr, options.userAgent);
    char answer[64];
    const ExchangeResult result = BoundedExchange(
        endpoint, request, answer, sizeof answer, options.totalTimeoutMs,
        [](std::string_view received) {
            // Twelve bytes hold "HTTP/1.1 200"; a newline ends a shorter first line, so that
            // answer does not wait out the time-out.
            return received.size() >= kStatusLineLength || received.find('\n') != received.npos;
        },
        options.connectTimeoutMs);

    const std::string where = EndpointText(endpoint);
    if (result.status != ExchangeStatus::Done) {
        why = ExchangeFailure(result, through, where);
        return false;
    }
    const std::string_view received(answer, result.received);
    if (StartsWithStatusLine(received))
        return true;
    if (received.empty() && result.timedOut)
        why = through + "no answer from " + where + " within " +
              std::to_string(options.totalTimeoutMs) + " ms";
    else if (received.empty())
        why = through + where + " closed the connection without an answer";
    else
        why = through + "the answer from " + where + " is not HTTP";
    return false;
}

}  // namespace platform
