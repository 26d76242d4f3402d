#include "check/check_environment.h"
#include "platform/connection_state.h"
#include "platform/http_get.h"

namespace {
constexpr uint32_t kPauseAfterTypeMs = 100;
constexpr char kUserAgent[] = "Example";
// The kernel's connect attempt alone can run for two minutes. Ten seconds to connect and
// thirty for the answer's head leave room for a slow link or proxy without leaving the user
// looking at a frozen log; the body is never fetched, so its size does not count.
constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kAnswerTimeoutMs = 30000;
}  // namespace

CHECK_RESULT CCheckEnvironment::CheckNetwork() {
    const CheckContext& context = Context();
    const platform::ConnectionState state = context.readConnectionState();
    if (!state.connected) {
        Explain("connection: no IPv4 default route over an interface that is up");
        return CHECK_NETWORK_FAILED;
    }

    NotifyWindow()->PostConnectionType(state.type);
    Clock().Sleep(kPauseAfterTypeMs);

    platform::HttpGetOptions options;
    options.userAgent = kUserAgent;
    options.connectTimeoutMs = kConnectTimeoutMs;
    options.totalTimeoutMs = kAnswerTimeoutMs;
    std::string error;
    if (platform::HttpGet(context.endpoints.homePageUrl, options, &error))
        return CHECK_NETWORK_OK;
    Explain("connection: the home page %s gave no HTTP answer: %s",
            context.endpoints.homePageUrl.c_str(), error.c_str());
    return CHECK_NETWORK_FAILED;
}
