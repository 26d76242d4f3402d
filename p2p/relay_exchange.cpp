// The relay exchange of the three P2P checks: one connection per check, the seven step
// messages in the check's wire form, each answered by the relay with as many bytes.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "check/check_environment.h"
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
constexpr unsigned kResendLineBase = 147;  // the n-th resend posts 147 + n: 148..151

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
// Returns the last SendAndEcho result.
int ExchangeStep(CCheckEnvironment& env, int sock, const StepBytes& step) {
    int result = env.SendAndEcho(sock, step.data, step.count);
    for (int n = 1; n <= kMaxResends && TimedOut(result); ++n) {
        env.ReportMessage(kResendLineBase + n, true);
        result = env.SendAndEcho(sock, step.data, step.count);
    }
    return result;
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
int ReceiveEcho(int sock, size_t expected) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRelayTimeoutMs);
    char answer[kReceiveBufferBytes] = {};  // only its byte count matters
    ssize_t piece = ReceiveOnce(sock, answer, std::min(expected, sizeof answer));
    if (piece < 0)
        return 0;
    size_t received = static_cast<size_t>(piece);
    while (piece > 0 && received < expected) {
        const size_t capacity = std::min(expected - received, sizeof answer);
        piece = platform::ReceiveBefore(sock, answer, capacity,
                                        std::min(Clock::now() + kEchoPieceGap, deadline));
        if (piece < 0 && !platform::IsTimeoutError(errno))
            return 0;
        if (piece > 0)
            received += static_cast<size_t>(piece);
    }
    return received == expected ? CHECK_DONE : CHECK_ECHO_LENGTH_DIFFERS;
}

}  // namespace

int CCheckEnvironment::ConnectRelay(int& sock) {
    sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        sock = -1;
        return 0;
    }
    platform::SetSocketTimeouts(sock, kRelayTimeoutMs);
    in_addr address{};
    if (!platform::ResolveIPv4(Context().endpoints.relayHost, &address)) {
        platform::CloseSocket(sock);
        sock = -1;
        return 0;
    }
    const sockaddr_in relay = platform::MakeAddress(address, Context().endpoints.relayPort);
    if (connect(sock, reinterpret_cast<const sockaddr*>(&relay), sizeof relay) != 0) {
        platform::CloseSocket(sock);
        sock = -1;
        return CHECK_RELAY_UNREACHABLE;
    }
    return CHECK_DONE;
}

int CCheckEnvironment::SendAndEcho(int sock, const char* data, int count) {
    // Whatever is waiting now is the late echo of an earlier send; it must not pass for this
    // send's echo.
    platform::DropWaitingBytes(sock);
    const ssize_t sent = SendOnce(sock, data, count);
    if (sent < 0)
        return 0;
    return ReceiveEcho(sock, static_cast<size_t>(sent));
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
    for (const auto& [key, builder] : m_mapSteps) {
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
        if (step.count == 0 || ExchangeStep(*this, sock, step) != CHECK_DONE) {
            ReportMessage(key + 2, false);
            platform::CloseSocket(sock);
            return failure;
        }
        ReportMessage(key + 1, false);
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
