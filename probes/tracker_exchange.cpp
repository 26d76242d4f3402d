/*
 * Drives the tracker probe over a ProbeChannel: it sends until a send gets through, then waits for
 * an answer, re-sending before each further receive. Timeouts post catalogue lines.
 */
#include "probes/tracker_exchange.h"
#include "platform/error_text.h"

#include <cerrno>

#include "report/catalogue_ids.h"
#include "report/check_report.h"

namespace {
constexpr int kSendAttempts = 5;
constexpr uint32_t kPauseAfterSendTimeoutMs = 1000;
constexpr int kReceiveRetries = 4;
}  // namespace

CHECK_RESULT ExchangeWithTracker(CheckReport& report, ProbeChannel& channel,
                                 const ProbeRequest& request) {
    // Has no loop bound: it ends through the break, a failed send, or the give-up at attempt 5.
    for (int attempt = 1;; ++attempt) {
        IoResult sent = channel.Send(request);
        if (sent == IoResult::Done)
            break;
        if (sent == IoResult::Failed) {
            report.Explain("tracker: sending the probe failed: %s",
                           platform::ErrorText(errno).c_str());
            return CHECK_UDP_FAILED;
        }
        // The pause comes before the give-up check, so five time-outs cost 5 × 1000 = 5000 ms
        // before the check fails.
        report.Pause(kPauseAfterSendTimeoutMs);
        if (attempt == kSendAttempts) {
            report.Explain("tracker: all %d sends of the probe timed out", kSendAttempts);
            report.ReportMessage(catalogue::kTrackerAllSendsTimedOut, true);
            return CHECK_UDP_FAILED;
        }
    }
    if (channel.Receive() != IoResult::TimedOut)
        return CHECK_UDP_OK;
    for (int retry = 1; retry <= kReceiveRetries; ++retry) {
        // Each retry re-sends the request in case the first datagram or its answer was lost.
        channel.Send(request);  // its outcome does not matter: the receive tells
        // Retry 1 posts TrackerRetry(1) = 153, and so on up to 156 for retry 4.
        report.ReportMessage(catalogue::TrackerRetry(retry), true);
        if (channel.Receive() != IoResult::TimedOut)
            return CHECK_UDP_OK;
    }
    report.Explain("tracker: no answer to the UDP probe, %d retries included", kReceiveRetries);
    report.ReportMessage(catalogue::kTrackerPortRestricted, true);
    return CHECK_UDP_FAILED;
}
