// The relay exchange of the three P2P checks: one connection per check, the seven step
// messages in the check's wire form, each answered by the relay with as many bytes.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

#include "check/catalogue.h"
#include "check/check_environment.h"
#include "p2p/echo_assembly.h"
#include "p2p/envelope.h"
#include "p2p/http_request.h"
#include "platform/net.h"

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
// Returns the last SendAndEcho result; `report` and errno are that exchange's.
int ExchangeStep(CCheckEnvironment& env, int sock, const StepBytes& step,
                 CCheckEnvironment::EchoReport& report) {
    int result = env.SendAndEcho(sock, step.data, step.count, &report);
    for (int n = 1; n <= kMaxResends && TimedOut(result); ++n) {
        env.ReportMessage(catalogue::StepResend(n), true);
        result = env.SendAndEcho(sock, step.data, step.count, &report);
    }
    return result;
}

const char* TransportName(int transport) {
    static constexpr const char* kNames[] = {"plain", "HTTP", "envelope"};
    return transport >= 0 && transport < static_cast<int>(std::size(kNames)) ? kNames[transport]
                                                                             : "?";
}

// Why a step's last exchange failed, in words. errno is still that exchange's.
void ExplainStep(CCheckEnvironment& env, int transport, int step, int result,
                 const CCheckEnvironment::EchoReport& report) {
    const char* form = TransportName(transport);
    if (result == CHECK_ECHO_LENGTH_DIFFERS && report.closed) {
        env.Explain("relay (%s): step %d: the relay closed the connection after %zu of %zu bytes",
                    form, step, report.received, report.sent);
    } else if (result == CHECK_ECHO_LENGTH_DIFFERS) {
        env.Explain("relay (%s): step %d: %zu bytes came back for %zu sent", form, step,
                    report.received, report.sent);
    } else if (TimedOut(result)) {
        env.Explain("relay (%s): step %d: no echo within 5 s, %d resends included", form, step,
                    kMaxResends);
    } else {
        env.Explain("relay (%s): step %d: %s failed: %s", form, step,
                    report.sendFailed ? "sending" : "receiving the echo", std::strerror(errno));
    }
}

ssize_t SendOnce(int sock, const char* data, int count) {
    ssize_t sent;
    do {
        sent = send(sock, data, static_cast<size_t>(count), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

ssize_t ReceiveOnce(int sock, char* buffer, size_t capacity) {
    ssize_t received;
    do {
        received = recv(sock, buffer, capacity, 0);
    } while (received < 0 && errno == EINTR);
    return received;
}

// The echo of `expected` bytes: the first piece within the socket's own receive time-out, the
// rest while each piece follows the last within the gap, all of it within that time-out. Never
// more than expected: what follows is some later answer, and the next send drops it.
int ReceiveEcho(int sock, size_t expected, CCheckEnvironment::EchoReport& report) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRelayTimeoutMs);
    char answer[kReceiveBufferBytes] = {};  // only its byte count matters
    const p2p::EchoPieces echo = p2p::AssembleEcho(
        expected, sizeof answer,
        [&](size_t capacity) { return ReceiveOnce(sock, answer, capacity); },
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

int CCheckEnvironment::ConnectRelay(int& sock) {
    sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        Explain("relay: no TCP socket: %s", std::strerror(errno));
        sock = -1;
        return 0;
    }
    platform::SetSocketTimeouts(sock, kRelayTimeoutMs);
    in_addr address{};
    if (!platform::ResolveIPv4(Context().endpoints.relayHost, &address)) {
        Explain("relay: the name %s does not resolve", Context().endpoints.relayHost.c_str());
        platform::CloseSocket(sock);
        sock = -1;
        return 0;
    }
    const sockaddr_in relay = platform::MakeAddress(address, Context().endpoints.relayPort);
    if (connect(sock, reinterpret_cast<const sockaddr*>(&relay), sizeof relay) != 0) {
        Explain("relay: connecting to %s failed: %s", platform::EndpointText(relay).c_str(),
                std::strerror(errno));
        platform::CloseSocket(sock);
        sock = -1;
        return CHECK_RELAY_UNREACHABLE;
    }
    return CHECK_DONE;
}

int CCheckEnvironment::SendAndEcho(int sock, const char* data, int count, EchoReport* report) {
    EchoReport unused;
    EchoReport& seen = report != nullptr ? *report : unused;
    seen = {};
    // Whatever is waiting now is the late echo of an earlier send; it must not pass for this
    // send's echo.
    platform::DropWaitingBytes(sock);
    const ssize_t sent = SendOnce(sock, data, count);
    seen.sendFailed = sent < 0;
    if (sent < 0)
        return 0;
    seen.sent = static_cast<size_t>(sent);
    return ReceiveEcho(sock, seen.sent, seen);
}

CHECK_RESULT CCheckEnvironment::RunStepExchange(StepTransport transport, CHECK_RESULT success,
                                                CHECK_RESULT failure) {
    int sock = -1;
    const int connected = ConnectRelay(sock);
    if (connected == CHECK_RELAY_UNREACHABLE)
        return CHECK_RELAY_UNREACHABLE;
    if (connected != CHECK_DONE)
        return failure;

    char message[kMessageBufferBytes] = {};
    int length = kMessageBufferBytes;
    char request[kRequestBufferBytes] = {};
    int number = 0;
    for (const auto& [key, builder] : m_mapSteps) {
        ++number;
        ReportMessage(key, true);
        (this->*builder)(message, length);
        StepBytes step;
        switch (transport) {
            case StepTransport::Plain:
                step = PlainStep(message, length);
                break;
            case StepTransport::Http:
                step = HttpStep(request, message, length);
                break;
            case StepTransport::Envelope:
                step = EnvelopeStep(message, length, Random());
                break;
        }
        EchoReport report;
        const int result = step.count == 0 ? -1 : ExchangeStep(*this, sock, step, report);
        if (result != CHECK_DONE) {
            if (step.count == 0)
                Explain("relay (envelope): step %d: no memory for the envelope", number);
            else
                ExplainStep(*this, static_cast<int>(transport), number, result, report);
            ReportMessage(catalogue::StepFailed(key), false);
            platform::CloseSocket(sock);
            return failure;
        }
        ReportMessage(catalogue::StepPassed(key), false);
    }
    platform::CloseSocket(sock);
    return success;
}

CHECK_RESULT CCheckEnvironment::CheckP2PProtocol1() {
    return RunStepExchange(StepTransport::Plain, CHECK_P2P1_OK, CHECK_P2P1_FAILED);
}

CHECK_RESULT CCheckEnvironment::CheckP2PProtocol2() {
    return RunStepExchange(StepTransport::Http, CHECK_P2P2_OK, CHECK_P2P2_FAILED);
}

CHECK_RESULT CCheckEnvironment::CheckP2PProtocol3() {
    return RunStepExchange(StepTransport::Envelope, CHECK_P2P3_OK, CHECK_P2P3_FAILED);
}
