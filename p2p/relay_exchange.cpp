#include "p2p/relay_exchange.h"
#include "platform/error_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "p2p/echo_assembly.h"
#include "platform/net.h"
#include "report/catalogue_ids.h"
#include "wire/envelope.h"
#include "wire/http_request.h"

namespace p2p {
namespace {

constexpr uint32_t kRelayTimeoutMs = 5000;
// A relay that writes as it reads, or a middlebox that cuts a segment, hands an echo over in
// pieces; one that follows the last within this gap still belongs to it.
constexpr std::chrono::milliseconds kEchoPieceGap(500);
constexpr int kMessageBufferBytes = 1024;
constexpr int kReceiveBufferBytes = 1024;
constexpr int kMaxResends = 4;

// A step's bytes in the check's wire form. An envelope is owned here so that every resend
// of the step repeats it byte for byte; it goes when the step has been decided.
struct StepBytes {
    const char* data = nullptr;
    int count = 0;  // 0: the bytes could not be formed and the step fails
    Envelope envelope;
};

StepBytes PlainStep(const char* message, int length) {
    return {message, length, {}};
}

StepBytes HttpStep(char* request, const char* message, int length) {
    return {request, FormHttpRequest(request, kRequestBufferBytes, message, length), {}};
}

StepBytes EnvelopeStep(const char* message, int length, platform::RandomSource& random) {
    StepBytes step;
    step.envelope = BuildEnvelope(reinterpret_cast<const uint8_t*>(message),
                                  static_cast<size_t>(length), random);
    if (!step.envelope.bytes)
        return step;
    step.data = reinterpret_cast<const char*>(step.envelope.bytes.get());
    step.count = static_cast<int>(step.envelope.size);
    return step;
}

bool TimedOut(int result) {
    return result == 0 && platform::IsTimeoutError(errno);
}

// The step's first exchange and, while they time out, up to four resends of the same bytes.
// Returns the last SendAndEcho result; `echo` and errno are that exchange's.
int ExchangeStep(CheckReport& report, int sock, const StepBytes& step, EchoReport& echo) {
    int result = SendAndEcho(sock, step.data, step.count, &echo);
    for (int n = 1; n <= kMaxResends && TimedOut(result); ++n) {
        report.ReportMessage(catalogue::StepResend(n), true);
        result = SendAndEcho(sock, step.data, step.count, &echo);
    }
    return result;
}

const char* TransportName(StepTransport transport) {
    switch (transport) {
        case StepTransport::Plain:
            return "plain";
        case StepTransport::Http:
            return "HTTP";
        case StepTransport::Envelope:
            return "envelope";
    }
    return "?";
}

// Why a step's last exchange failed, in words. errno is still that exchange's.
void ExplainStep(CheckReport& report, StepTransport transport, int step, int result,
                 const EchoReport& echo) {
    const char* form = TransportName(transport);
    if (result == CHECK_ECHO_LENGTH_DIFFERS && echo.closed) {
        report.Explain(
            "relay (%s): step %d: the relay closed the connection after %zu of %zu bytes", form,
            step, echo.received, echo.sent);
    } else if (result == CHECK_ECHO_LENGTH_DIFFERS) {
        report.Explain("relay (%s): step %d: %zu bytes came back for %zu sent", form, step,
                       echo.received, echo.sent);
    } else if (TimedOut(result)) {
        report.Explain("relay (%s): step %d: no echo within 5 s, %d resends included", form, step,
                       kMaxResends);
    } else {
        report.Explain("relay (%s): step %d: %s failed: %s", form, step,
                       echo.sendFailed ? "sending" : "receiving the echo",
                       platform::ErrorText(errno).c_str());
    }
}

// The echo of `expected` bytes: the first piece within the socket's own receive time-out, the
// rest while each piece follows the last within the gap, all of it within that time-out. Never
// more than expected: what follows is some later answer, and the next send drops it.
int ReceiveEcho(int sock, size_t expected, EchoReport& report) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRelayTimeoutMs);
    char answer[kReceiveBufferBytes] = {};  // only its byte count matters
    const p2p::EchoPieces echo = p2p::AssembleEcho(
        expected, sizeof answer,
        [&](size_t capacity) { return platform::ReceiveOnce(sock, answer, capacity); },
        [&](size_t capacity) {
            return platform::ReceiveBefore(sock, answer, capacity,
                                           std::min(Clock::now() + kEchoPieceGap, deadline));
        },
        [] { return platform::IsTimeoutError(errno); });
    report.received = echo.received;
    report.closed = echo.closed;
    if (echo.failed)
        return 0;
    return echo.received == expected ? CHECK_DONE : CHECK_ECHO_LENGTH_DIFFERS;
}

}  // namespace

int ConnectRelay(CheckReport& report, const std::string& host, uint16_t port, int& sock) {
    sock = platform::OpenTcpSocket();
    if (sock < 0) {
        report.Explain("relay: no TCP socket: %s", platform::ErrorText(errno).c_str());
        sock = -1;
        return 0;
    }
    platform::SetSocketTimeouts(sock, kRelayTimeoutMs);
    in_addr address{};
    if (!platform::ResolveIPv4(host, &address)) {
        report.Explain("relay: the name %s does not resolve", host.c_str());
        platform::CloseSocket(sock);
        sock = -1;
        return 0;
    }
    const sockaddr_in relay = platform::MakeAddress(address, port);
    if (!platform::Connect(sock, relay)) {
        report.Explain("relay: connecting to %s failed: %s", platform::EndpointText(relay).c_str(),
                       platform::ErrorText(errno).c_str());
        platform::CloseSocket(sock);
        sock = -1;
        return CHECK_RELAY_UNREACHABLE;
    }
    return CHECK_DONE;
}

int SendAndEcho(int sock, const char* data, int count, EchoReport* report) {
    EchoReport unused;
    EchoReport& seen = report != nullptr ? *report : unused;
    seen = {};
    // Whatever is waiting now is the late echo of an earlier send; it must not pass for this
    // send's echo.
    platform::DropWaitingBytes(sock);
    const ssize_t sent = platform::SendOnce(sock, data, static_cast<size_t>(count));
    seen.sendFailed = sent < 0;
    if (sent < 0)
        return 0;
    seen.sent = static_cast<size_t>(sent);
    return ReceiveEcho(sock, seen.sent, seen);
}

CHECK_RESULT RunStepExchange(CheckReport& report, const StepRun& run) {
    int sock = -1;
    const int connected = ConnectRelay(report, run.relayHost, run.relayPort, sock);
    if (connected == CHECK_RELAY_UNREACHABLE)
        return CHECK_RELAY_UNREACHABLE;
    if (connected != CHECK_DONE)
        return run.failure;

    char message[kMessageBufferBytes] = {};
    int length = kMessageBufferBytes;
    char request[kRequestBufferBytes] = {};
    int number = 0;
    for (const Step& each : run.steps) {
        ++number;
        report.ReportMessage(each.key, true);
        each.build(message, length);
        StepBytes step;
        switch (run.transport) {
            case StepTransport::Plain:
                step = PlainStep(message, length);
                break;
            case StepTransport::Http:
                step = HttpStep(request, message, length);
                break;
            case StepTransport::Envelope:
                step = EnvelopeStep(message, length, *run.random);
                break;
        }
        EchoReport echo;
        const int result = step.count == 0 ? -1 : ExchangeStep(report, sock, step, echo);
        if (result != CHECK_DONE) {
            if (step.count == 0)
                report.Explain("relay (envelope): step %d: no memory for the envelope", number);
            else
                ExplainStep(report, run.transport, number, result, echo);
            report.ReportMessage(catalogue::StepFailed(each.key), false);
            platform::CloseSocket(sock);
            return run.failure;
        }
        report.ReportMessage(catalogue::StepPassed(each.key), false);
    }
    platform::CloseSocket(sock);
    return run.success;
}

}  // namespace p2p
