#include "platform/http_get.h"

#include <windows.h>
#include <wininet.h>

namespace platform {
namespace {

// Closes a WinINet handle on every way out.
class InternetHandle {
public:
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
            return "WinINet error " + std::to_string(error);
    }
}

}  // namespace

bool HttpGet(const std::string& url, const HttpGetOptions& options, std::string* error) {
    std::string unused;
    std::string& why = error != nullptr ? *error : unused;
    why.clear();

    // The same URLs as on Linux: http:// only.
    HttpUrl target;
    if (!ParseHttpUrl(url, &target, &why))
        return false;

    InternetHandle session(InternetOpenA(options.userAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG,
                                         nullptr, nullptr, 0));
    if (session.Get() == nullptr) {
        why = "WinINet cannot start: " + WinInetErrorText(GetLastError());
        return false;
    }
    DWORD connectTimeout = options.connectTimeoutMs;
    DWORD totalTimeout = options.totalTimeoutMs;
    InternetSetOptionA(session.Get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connectTimeout,
                       sizeof connectTimeout);
    InternetSetOptionA(session.Get(), INTERNET_OPTION_SEND_TIMEOUT, &totalTimeout,
                       sizeof totalTimeout);
    InternetSetOptionA(session.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &totalTimeout,
                       sizeof totalTimeout);

    static const char kNoCache[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
    constexpr DWORD kFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE |
                             INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                             INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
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
