#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/socket_address.h"

// IcmpCreateFile/IcmpSendEcho on Windows, and their stand-in on Linux: an ICMP socket.
namespace platform {

class EchoService {
public:
    virtual ~EchoService() = default;
    // Sends one echo request carrying `payload` to `destination` and waits up to `timeoutMs`
    // for its reply. The number of replies: 1, or 0 when none came (or the send failed).
    virtual int SendEcho(in_addr destination, const void* payload, size_t size,
                         uint32_t timeoutMs) = 0;
};

enum class EchoSocketKind {
    Datagram,  // SOCK_DGRAM/IPPROTO_ICMP: unprivileged where net.ipv4.ping_group_range allows
    Raw,       // SOCK_RAW/IPPROTO_ICMP: privileged
};

// The echo service on a socket of one kind; nullptr when that kind cannot be had.
[[nodiscard]] std::unique_ptr<EchoService> OpenEchoService(EchoSocketKind kind);

// A datagram socket where the system allows it, else a raw one; nullptr when neither can be
// had ("the echo service cannot be opened").
[[nodiscard]] std::unique_ptr<EchoService> OpenEchoService();

// Is `packet` (as read from the socket: with the IP header for a raw socket, without it for
// a datagram one) an echo reply to our request `sequence`? A datagram socket's identifier is
// the kernel's, which also filters on it; a raw socket sees every ICMP message, so there the
// identifier must be ours too.
[[nodiscard]] bool IsEchoReplyTo(const uint8_t* packet, size_t size, EchoSocketKind kind,
                                 uint16_t identifier, uint16_t sequence);

// The 8-byte echo request header and payload, checksum included.
[[nodiscard]] size_t BuildEchoRequest(uint16_t identifier, uint16_t sequence, const void* payload,
                                      size_t payloadSize, uint8_t* out, size_t outSize);

}  // namespace platform
