#pragma once

#include "platform/net.h"
#include "probes/probe_channel.h"

// The tracker probe's UDP socket: unbound and unconnected, every datagram sent to the
// tracker. Only the tracker can answer: a datagram counts when it comes from the tracker's
// address and port, a refusal (ICMP port unreachable, platform/udp_errors.h) when the
// tracker's address sent it about a datagram to that port. Anything else is passed over and
// the receive goes on for what is left of its time-out.
class TrackerSocket final : public ProbeChannel {
public:
    // `fd` stays the caller's to close.
    TrackerSocket(int fd, sockaddr_in tracker, uint32_t receiveTimeoutMs);

    IoResult Send(std::span<const uint8_t> bytes) override;
    IoResult Receive() override;

private:
    int fd_;
    sockaddr_in tracker_;
    uint32_t receiveTimeoutMs_;
};
