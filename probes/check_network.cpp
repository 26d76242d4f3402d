#include "platform/connection_state.h"
#include "platform/http_get.h"
#include "probes/probes.h"

namespace {
constexpr uint32_t kPauseAfterTypeMs = 100;
constexpr char kUserAgent[] = "Example";
// The kernel's connect attempt alone can run for two minutes. Ten seconds to connect and
// thirty for the answer's head leave room for a slow link or proxy without leaving the user
// looking at a frozen log; the body is never fetched, so its size does not count.
constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kAnswerTimeoutMs = 30000;
}  // namespace

namespace probes {

CHECK_RESULT CheckNetwork(CheckReport& report, const NetworkProbe& probe) {
    const platform::ConnectionState state = probe.readConnectionState();
    if (!state.connected) {
        report.Explain("connection: no IPv4 default route over an interface that is up");
        return CHECK_NETWORK_FAILED;
    }

    probe.postConnectionType(state.type);
    report.Pause(kPauseAfterTypeMs);

    platform::HttpGetOptions options;
    options.userAgent = kUserAgent;
    options.connectTimeoutMs = kConnectTimeoutMs;
    options.totalTimeoutMs = kAnswerTimeoutMs;
    std::string error;
    if (platform::HttpGet(probe.homePageUrl, options, &error))
        return CHECK_NETWORK_OK;
    report.Explain("connection: the home page %s gave no HTTP answer: %s",
                   probe.homePageUrl.c_str(), error.c_str());
    return CHECK_NETWORK_FAILED;
}

}  // namespace probes
