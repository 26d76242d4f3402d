#pragma once

#include <cstdint>
#include <string>

// InternetOpen/InternetOpenUrl's stand-in: does an HTTP request to a URL get an answer?
namespace platform {

struct HttpGetOptions {
    std::string userAgent;
    uint32_t connectTimeoutMs = 10000;
    uint32_t totalTimeoutMs = 30000;
};

// A GET of `url` past any cache, through the proxy the usual environment names
// (http_proxy, https_proxy, all_proxy, no_proxy). True when an HTTP answer comes back,
// whatever its status (404 and 500 included). The body is not fetched: the transfer ends at
// its first bytes, so the time-outs bound the wait for the answer, not a slow download.
// On false, `error` (when given) says why in libcurl's words.
[[nodiscard]] bool HttpGet(const std::string& url, const HttpGetOptions& options,
                           std::string* error = nullptr);

}  // namespace platform
