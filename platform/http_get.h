#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Does an HTTP request to a URL get an answer? WinINet (InternetOpen/InternetOpenUrl) on
// Windows, a GET on the program's own sockets on Linux.
namespace platform {

struct HttpGetOptions {
    std::string userAgent;
    uint32_t connectTimeoutMs = 10000;
    uint32_t totalTimeoutMs = 30000;
};

// A GET of an http:// `url` past any cache, through the proxy the usual environment names
// (http_proxy, all_proxy, no_proxy, as curl reads them). True when an HTTP answer comes back,
// whatever its status (404 and 500 included, and a proxy's own answer). Nothing past the
// status line is read, so the time-outs bound the wait for the answer, not a slow download:
// the connect (the proxy's, when there is one) must be made within connectTimeoutMs, the
// status line must be in within totalTimeoutMs. On false, `error` (when given) says why.
// On Windows WinINet makes the GET: through the proxy of the system's settings (the
// environment's variables are not read), past the cache, without following a redirection
// (a 3xx is an answer too), and the two time-outs bound the connect and each send and receive
// rather than the whole wait.
[[nodiscard]] bool HttpGet(const std::string& url, const HttpGetOptions& options,
                           std::string* error = nullptr);

// A GET that reads the answer whole, for a small document: its status and its body.
struct HttpFetchOptions {
    std::string userAgent;
    uint32_t connectTimeoutMs = 3000;
    uint32_t totalTimeoutMs = 5000;
    size_t maxBodyBytes = 4096;
};

struct HttpAnswer {
    int status = 0;    // 200, 404...
    std::string body;  // without a chunked body's framing
};

// The GET of HttpGet (the same URLs, proxy and cache rules), read to its end: the body as its
// Content-Length gives it, or its chunks, or up to the close. False, with `error` saying why,
// when no whole answer came within the time-outs (the connect within connectTimeoutMs, all of
// it within totalTimeoutMs), or its body is larger than maxBodyBytes. Any status is an answer.
// On Windows WinINet makes the GET, as for HttpGet; the time-outs bound the connect and each
// receive, and the whole read is given up once totalTimeoutMs has passed.
[[nodiscard]] bool HttpFetch(const std::string& url, const HttpFetchOptions& options,
                             HttpAnswer* answer, std::string* error = nullptr);

// The pieces of the GET, apart so that they can be tried without a network.

// An http:// URL, or a proxy's address. `target` is the path and query ("/" at least), without
// the fragment; user and password are percent-decoded.
struct HttpUrl {
    std::string host;
    uint16_t port = 80;
    std::string target = "/";
    std::string user;
    std::string password;
    bool hasUser = false;
};

// Reads an http:// URL (the scheme in any case). False, with `error` saying why, for another
// scheme, an IPv6 literal, a bad port, or any space or control character.
[[nodiscard]] bool ParseHttpUrl(std::string_view text, HttpUrl* url, std::string* error);

// How a proxy variable reads: "host", "host:port" or "http://[user[:password]@]host[:port][/]".
// The port is 1080 when none is given, as curl has it. Other schemes (socks5://, https://) are
// refused with a reason.
[[nodiscard]] bool ParseProxy(std::string_view text, HttpUrl* proxy, std::string* error);

// Whether a no_proxy list exempts `host`: names separated by commas or spaces, each matching
// the host itself and its subdomains (a leading dot changes nothing), IPv4 addresses and
// a.b.c.d/bits ranges matching a dotted host, and "*" alone matching every host.
[[nodiscard]] bool NoProxyExempts(std::string_view list, std::string_view host);

// The proxy for a GET of `url`, as curl picks it for http://: http_proxy (lower case only; the
// upper-case name can be set by a web server's request headers), else all_proxy, else
// ALL_PROXY; none when no_proxy (else NO_PROXY) exempts the host or the variable is empty.
// False, with `error`, when the variable names no usable proxy.
using EnvironmentReader = std::function<const char*(const char* name)>;
[[nodiscard]] bool ProxyFor(const HttpUrl& url, const EnvironmentReader& environment,
                            std::optional<HttpUrl>* proxy, std::string* error);

// The request head: origin form to the server, absolute form (and Basic credentials when the
// proxy's address carries a user) to a proxy.
std::string HttpGetRequest(const HttpUrl& url, const HttpUrl* proxy, std::string_view userAgent);

// Whether `received` begins with an HTTP status line ("HTTP/1.1 404", "HTTP/2 200").
[[nodiscard]] bool StartsWithStatusLine(std::string_view received);

// How far an answer read by HttpFetch has come: Whole once its head and the body its head
// announces are in (a body that runs to the close is Whole only when `closed`); Incomplete
// while more must come (when `closed`, the answer was cut short); Malformed for what cannot
// become an answer (no status line, a Content-Length or a chunk size that does not read, a
// head over 8 KiB); TooLarge for a body over `maxBody` bytes.
enum class HttpAnswerState { Incomplete, Whole, Malformed, TooLarge };
[[nodiscard]] HttpAnswerState ReadHttpAnswer(std::string_view received, bool closed, size_t maxBody,
                                             HttpAnswer* answer);

}  // namespace platform
