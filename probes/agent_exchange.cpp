#include "probes/agent_exchange.h"

#include "check/check_environment.h"

namespace {
constexpr int kSendAttempts = 5;
constexpr uint32_t kPauseAfterSendTimeoutMs = 500;
}  // namespace

CHECK_RESULT ExchangeWithAgent(CCheckEnvironment& env, ProbeChannel& channel,
                               const ProbeRequest& request) {
    for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
        IoResult sent = channel.Send(request);
        if (sent == IoResult::Done)
            break;
        if (sent == IoResult::Failed)
            return CHECK_AGENT_FAILED;
        env.Clock().Sleep(kPauseAfterSendTimeoutMs);
    }
    return channel.Receive() == IoResult::Done ? CHECK_AGENT_OK : CHECK_AGENT_FAILED;
}
