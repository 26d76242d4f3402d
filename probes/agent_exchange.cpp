/*
 * Runs the agent probe's send and receive over a ProbeChannel and turns each outcome into a
 * result, explaining any failure to the report.
 */
#include "probes/agent_exchange.h"
#include "platform/error_text.h"

#include <cerrno>

#include "report/check_report.h"

namespace {
constexpr int kSendAttempts = 5;
constexpr uint32_t kPauseAfterSendTimeoutMs = 500;
}  // namespace

CHECK_RESULT ExchangeWithAgent(CheckReport& report, ProbeChannel& channel,
                               const ProbeRequest& request) {
    // A timed-out fifth send simply ends the loop, so the receive below still runs.
    for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
        IoResult sent = channel.Send(request);
        if (sent == IoResult::Done)
            break;
        if (sent == IoResult::Failed) {
            report.Explain("agent: sending the probe failed: %s",
                           platform::ErrorText(errno).c_str());
            return CHECK_AGENT_FAILED;
        }
        // Applies after every timed-out send, including the fifth: five time-outs add 5 × 500 =
        // 2500 ms of pauses before the receive.
        report.Pause(kPauseAfterSendTimeoutMs);
    }
    switch (channel.Receive()) {
        case IoResult::Done:
            return CHECK_AGENT_OK;
        case IoResult::TimedOut:
            report.Explain("agent: no answer to the probe within 5 s");
            break;
        case IoResult::Failed:
            report.Explain("agent: receiving the answer failed: %s",
                           platform::ErrorText(errno).c_str());
            break;
    }
    return CHECK_AGENT_FAILED;
}
