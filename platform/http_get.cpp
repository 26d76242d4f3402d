#include "platform/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform {
namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init is not safe to race with itself; it runs once for the process and the
// library is never torn down (other threads may still be using it at exit).
bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// The answer is all that counts: stop at the first bytes of the body.
size_t StopAtBody(char*, size_t, size_t, void*) {
    return 0;
}

}  // namespace

bool HttpGet(const std::string& url, const HttpGetOptions& options, std::string* error) {
    std::string unused;
    std::string& why = error != nullptr ? *error : unused;
    why = "libcurl cannot be set up";
    if (!GlobalInit())
        return false;
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy)
        return false;
    std::unique_ptr<curl_slist, ListCleanup> headers;
    for (const char* line : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (grown == nullptr)
            return false;  // out of memory: libcurl cannot be set up
        headers.release();
        headers.reset(grown);
    }
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // we run on a worker thread
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeoutMs));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, StopAtBody);
    char details[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, details);
    // Ends in a write error once the body starts: expected.
    const CURLcode code = curl_easy_perform(h);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) {
        why.clear();
        return true;
    }
    why = details[0] != '\0' ? details : curl_easy_strerror(code);
    return false;
}

}  // namespace platform
