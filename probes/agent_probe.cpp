#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "check/check_environment.h"
#include "platform/net.h"
#include "probes/agent_exchange.h"
#include "probes/probe_request.h"
#include "probes/scoped_socket.h"

namespace {

constexpr uint32_t kSocketTimeoutMs = 5000;
constexpr size_t kReceiveBuffer = 1024;

class AgentConnection final : public ProbeChannel {
public:
    explicit AgentConnection(int fd) : fd_(fd) {}

    IoResult Send(std::span<const uint8_t> bytes) override {
        for (;;) {
            ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n >= 0)
                return IoResult::Done;
            if (errno == EINTR)
                continue;
            return platform::IsTimeoutError(errno) ? IoResult::TimedOut : IoResult::Failed;
        }
    }
    // Data or an orderly close (0 bytes) are both the agent's answer.
    IoResult Receive() override {
        char buffer[kReceiveBuffer];
        for (;;) {
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n >= 0)
                return IoResult::Done;
            if (errno == EINTR)
                continue;
            return platform::IsTimeoutError(errno) ? IoResult::TimedOut : IoResult::Failed;
        }
    }

private:
    int fd_;
};

}  // namespace

CHECK_RESULT CCheckEnvironment::CheckAgentTcp() {
    const Endpoints& endpoints = Context().endpoints;
    in_addr agent{};
    if (!platform::ResolveIPv4(endpoints.agentHost, &agent)) {
        Explain("agent: the name %s does not resolve", endpoints.agentHost.c_str());
        return CHECK_AGENT_UNRESOLVED;
    }

    ScopedSocket sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!sock.Valid()) {
        Explain("agent: no TCP socket: %s", std::strerror(errno));
        return CHECK_AGENT_FAILED;
    }
    // On Linux the send time-out also bounds connect: 5 s rather than the minutes of the
    // kernel's SYN retries.
    platform::SetSocketTimeouts(sock.Get(), kSocketTimeoutMs);

    const sockaddr_in address = platform::MakeAddress(agent, endpoints.agentPort);
    if (connect(sock.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        Explain("agent: connecting to %s failed: %s", platform::EndpointText(address).c_str(),
                std::strerror(errno));
        return CHECK_AGENT_FAILED;
    }

    AgentConnection channel(sock.Get());
    return ExchangeWithAgent(*this, channel, MakeProbeRequest(*this));
}
