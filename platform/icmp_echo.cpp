/*
 * Sends ICMP echo requests and waits for their replies on a datagram or raw ICMP socket.
 * OpenEchoService opens the socket and picks a 16-bit identifier for it, falling back from
 * datagram to raw. Each SendEcho builds one request with the next sequence number, sends it, then
 * reads until a reply from the destination matches that identifier and sequence or the deadline
 * passes. The service owns the socket and closes it when destroyed.
 */
#include "platform/icmp_echo.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/net.h"

namespace platform {
namespace {

// The size of the send and receive buffers.
constexpr size_t kMaxPacket = 1500;

class SocketEchoService final : public EchoService {
public:
    SocketEchoService(int fd, EchoSocketKind kind, uint16_t identifier)
        : fd_(fd), kind_(kind), identifier_(identifier) {}
    ~SocketEchoService() override { CloseSocket(fd_); }

    int SendEcho(in_addr destination, const void* payload, size_t size,
                 uint32_t timeoutMs) override {
        // The sequence numbers each call, wrapping after 65535. A late reply to an earlier call
        // then fails the match and is passed over.
        const uint16_t sequence = ++sequence_;
        uint8_t request[kMaxPacket];
        size_t length =
            BuildEchoRequest(identifier_, sequence, payload, size, request, sizeof request);
        // Nothing built is treated as a failed send: no reply.
        if (length == 0)
            return 0;
        sockaddr_in to = MakeAddress(destination, 0);
        if (sendto(fd_, request, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            return 0;
        }
        return AwaitReply(destination, sequence, timeoutMs) ? 1 : 0;
    }

private:
    // Reads until our reply comes or the time is up; anything else is passed over.
    bool AwaitReply(in_addr from, uint16_t sequence, uint32_t timeoutMs) {
        using Clock = std::chrono::steady_clock;
        // The deadline is fixed once, so packets passed over or interrupted reads do not lengthen
        // the wait.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (!SetReceiveTimeoutUntil(fd_, deadline))
                return false;
            uint8_t packet[kMaxPacket];
            sockaddr_in sender{};
            socklen_t senderSize = sizeof sender;
            ssize_t n = recvfrom(fd_, packet, sizeof packet, 0,
                                 reinterpret_cast<sockaddr*>(&sender), &senderSize);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;  // the time-out, or the socket gave up
            }
            // A reply counts only when it comes from the destination and matches this identifier
            // and sequence.
            if (sender.sin_addr.s_addr == from.s_addr &&
                IsEchoReplyTo(packet, static_cast<size_t>(n), kind_, identifier_, sequence)) {
                return true;
            }
        }
    }

    int fd_;
    EchoSocketKind kind_;
    uint16_t identifier_;
    uint16_t sequence_ = 0;
};

}  // namespace

std::unique_ptr<EchoService> OpenEchoService(EchoSocketKind kind) {
    const int type = kind == EchoSocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW;
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return nullptr;
    // A raw socket sees every echo reply that reaches the host; an identifier of our own
    // tells ours apart. A datagram socket gets one from the kernel.
    uint16_t identifier = 0;
    // If getrandom cannot give two bytes at once, the process id, cut to 16 bits, serves as the
    // identifier.
    if (getrandom(&identifier, sizeof identifier, GRND_NONBLOCK) != sizeof identifier) {
        identifier = static_cast<uint16_t>(getpid());
    }
    return std::make_unique<SocketEchoService>(fd, kind, identifier);
}

std::unique_ptr<EchoService> OpenEchoService() {
    // The datagram kind is tried first, and the raw kind only when it cannot be opened.
    if (auto service = OpenEchoService(EchoSocketKind::Datagram))
        return service;
    return OpenEchoService(EchoSocketKind::Raw);
}

}  // namespace platform
