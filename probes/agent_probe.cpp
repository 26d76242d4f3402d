/*
 * Runs the agent's TCP probe. It resolves the host, opens a TCP socket with 5 s time-outs and
 * connects. ExchangeWithAgent then works through AgentConnection, which reduces each socket call
 * to Done, TimedOut or Failed.
 */
#include <cerrno>

#include "platform/error_text.h"
#include "platform/net.h"
#include "probes/agent_exchange.h"
#include "probes/peer_id.h"
#include "probes/probes.h"
#include "probes/scoped_socket.h"

namespace {

// Passed to SetSocketTimeouts, so it bounds every send and receive on the socket.
constexpr uint32_t kSocketTimeoutMs = 5000;
// The answer's bytes are thrown away, so the buffer only has to take one read.
constexpr size_t kReceiveBuffer = 1024;

// Borrows the descriptor: the ScopedSocket in CheckAgentTcp closes it.
class AgentConnection final : public ProbeChannel {
public:
    explicit AgentConnection(int fd) : fd_(fd) {}

    IoResult Send(std::span<const uint8_t> bytes) override {
        if (platform::SendOnce(fd_, bytes.data(), bytes.size()) >= 0)
            return IoResult::Done;
        // errno still holds the failed call's error here, and it alone decides between a time-out
        // and a failure.
        return platform::IsTimeoutError(errno) ? IoResult::TimedOut : IoResult::Failed;
    }
    // Data or an orderly close (0 bytes) are both the agent's answer.
    IoResult Receive() override {
        char buffer[kReceiveBuffer];
        if (platform::ReceiveOnce(fd_, buffer, sizeof buffer) >= 0)
            return IoResult::Done;
        return platform::IsTimeoutError(errno) ? IoResult::TimedOut : IoResult::Failed;
    }

private:
    int fd_;
};

}  // namespace

namespace probes {

CHECK_RESULT CheckAgentTcp(CheckReport& report, const ProbeTarget& agent) {
    in_addr address{};
    if (!platform::ResolveIPv4(agent.host, &address)) {
        report.Explain("agent: the name %s does not resolve", agent.host.c_str());
        return CHECK_AGENT_UNRESOLVED;
    }

    // Each return below, including after the exchange, closes the socket through the ScopedSocket.
    ScopedSocket sock(platform::OpenTcpSocket());
    if (!sock.Valid()) {
        report.Explain("agent: no TCP socket: %s", platform::ErrorText(errno).c_str());
        return CHECK_AGENT_FAILED;
    }
    // On Linux the send time-out also bounds connect: 5 s rather than the minutes of the
    // kernel's SYN retries.
    platform::SetSocketTimeouts(sock.Get(), kSocketTimeoutMs);

    const sockaddr_in peer = platform::MakeAddress(address, agent.port);
    if (!platform::Connect(sock.Get(), peer)) {
        report.Explain("agent: connecting to %s failed: %s", platform::EndpointText(peer).c_str(),
                       platform::ErrorText(errno).c_str());
        return CHECK_AGENT_FAILED;
    }

    // Declared after `sock`, so it is destroyed first and never outlives the descriptor it
    // borrows.
    AgentConnection channel(sock.Get());
    // The peer id is read from the configuration file again for this request.
    return ExchangeWithAgent(report, channel, MakeProbeRequest(agent.configFile));
}

}  // namespace probes
