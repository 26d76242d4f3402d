/*
 * Windows HTTP GETs through WinINet. Each call first parses the URL with ParseHttpUrl, opens its
 * own session with the caller's time-outs, and opens the URL with caching, cookies, redirects and
 * dialogs turned off; InternetHandle closes every handle on each way out. HttpFetch then reads the
 * status and body under a total time bound and a size bound, and writes the answer only on
 * success, while HttpGet stops once the URL opens.
 */
#include "platform/http_get.h"

#include <windows.h>
#include <wininet.h>

#include <chrono>

namespace platform {
namespace {

// Closes a WinINet handle on every way out.
class InternetHandle {
public:
    // Takes ownership of the handle; a null handle is allowed and is never closed.
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    ~InternetHandle() {
        if (handle_ != nullptr)
            InternetCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    HINTERNET Get() const { return handle_; }

private:
    HINTERNET handle_;
};

// WinINet's errors (12000 and up) in words, for the ones a home page check meets.
std::string WinInetErrorText(DWORD error) {
    switch (error) {
        case ERROR_INTERNET_TIMEOUT:
            return "timed out";
        case ERROR_INTERNET_NAME_NOT_RESOLVED:
            return "the name does not resolve";
        case ERROR_INTERNET_CANNOT_CONNECT:
            return "the connection was refused or could not be made";
        case ERROR_INTERNET_CONNECTION_ABORTED:
        case ERROR_INTERNET_CONNECTION_RESET:
            return "the connection was closed without an answer";
        case ERROR_HTTP_INVALID_SERVER_RESPONSE:
            return "the answer is not HTTP";
        default:
            // Any other code comes out as its number after "WinINet error ".
            return "WinINet error " + std::to_string(error);
    }
}

// A session with the time-outs of `options`. Null, with `why`, when WinINet cannot start.
HINTERNET OpenSession(const std::string& userAgent, uint32_t connectTimeoutMs,
                      uint32_t totalTimeoutMs, std::string& why) {
    HINTERNET session =
        InternetOpenA(userAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (session == nullptr) {
        // GetLastError is read right after the failing call, before anything else can change it.
        why = "WinINet cannot start: " + WinInetErrorText(GetLastError());
        return nullptr;
    }
    DWORD connectTimeout = connectTimeoutMs;
    DWORD totalTimeout = totalTimeoutMs;
    // The connect time-out gets its own value, while the send and receive time-outs each get the
    // whole total bound.
    InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &connectTimeout,
                       sizeof connectTimeout);
    InternetSetOptionA(session, INTERNET_OPTION_SEND_TIMEOUT, &totalTimeout, sizeof totalTimeout);
    InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &totalTimeout,
                       sizeof totalTimeout);
    return session;
}

constexpr char kNoCache[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
// NO_AUTO_REDIRECT keeps a 3xx answer as the status of this URL instead of following it; RELOAD
// with the no-cache flags and headers asks for a fresh answer rather than a cached one.
constexpr DWORD kFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE |
                         INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                         INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;

}  // namespace

bool HttpFetch(const std::string& url, const HttpFetchOptions& options, HttpAnswer* answer,
               std::string* error) {
    std::string unused;
    std::string& why = error != nullptr ? *error : unused;
    why.clear();

    HttpUrl target;
    if (!ParseHttpUrl(url, &target, &why))
        return false;
    // The clock starts before the session opens, so opening the session and the request both count
    // against totalTimeoutMs.
    const auto start = std::chrono::steady_clock::now();
    InternetHandle session(
        OpenSession(options.userAgent, options.connectTimeoutMs, options.totalTimeoutMs, why));
    if (session.Get() == nullptr)
        return false;
    InternetHandle request(
        InternetOpenUrlA(session.Get(), url.c_str(), kNoCache, static_cast<DWORD>(-1), kFlags, 0));
    if (request.Get() == nullptr) {
        why = "the GET of " + url + " failed: " + WinInetErrorText(GetLastError());
        return false;
    }
    DWORD status = 0;
    DWORD length = sizeof status;
    if (!HttpQueryInfoA(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                        &length, nullptr)) {
        why = "the answer to the GET of " + url + " has no status";
        return false;
    }
    // WinINet takes the chunks' framing off; the body is read up to one byte past the bound.
    HttpAnswer read;
    read.status = static_cast<int>(status);
    char chunk[1024];
    for (;;) {
        // The elapsed time is checked before each read, so a read already under way is bounded
        // only by the receive time-out.
        if (std::chrono::steady_clock::now() - start >
            std::chrono::milliseconds(options.totalTimeoutMs)) {
            why = "no whole answer to the GET of " + url + " within " +
                  std::to_string(options.totalTimeoutMs) + " ms";
            return false;
        }
        DWORD got = 0;
        if (!InternetReadFile(request.Get(), chunk, sizeof chunk, &got)) {
            why = "reading the answer to the GET of " + url +
                  " failed: " + WinInetErrorText(GetLastError());
            return false;
        }
        // A successful read of zero bytes marks the end of the body.
        if (got == 0)
            break;
        read.body.append(chunk, got);
        // With maxBodyBytes 100, a body of 101 bytes or more fails; reads come in chunks of up to
        // 1024 bytes, so the check sees the total after each chunk.
        if (read.body.size() > options.maxBodyBytes) {
            why = "the answer to the GET of " + url + " is larger than " +
                  std::to_string(options.maxBodyBytes) + " bytes";
            return false;
        }
    }
    *answer = std::move(read);
    return true;
}

bool HttpGet(const std::string& url, const HttpGetOptions& options, std::string* error) {
    std::string unused;
    std::string& why = error != nullptr ? *error : unused;
    why.clear();

    // The same URLs as on Linux: http:// only.
    HttpUrl target;
    // The URL is parsed only to turn away unsupported forms; WinINet is given the original string.
    if (!ParseHttpUrl(url, &target, &why))
        return false;

    InternetHandle session(
        OpenSession(options.userAgent, options.connectTimeoutMs, options.totalTimeoutMs, why));
    if (session.Get() == nullptr)
        return false;
    InternetHandle answer(
        InternetOpenUrlA(session.Get(), url.c_str(), kNoCache, static_cast<DWORD>(-1), kFlags, 0));
    if (answer.Get() == nullptr) {
        why = "the GET of " + url + " failed: " + WinInetErrorText(GetLastError());
        return false;
    }
    // A handle means a status line came back, whatever its status.
    return true;
}

}  // namespace platform
