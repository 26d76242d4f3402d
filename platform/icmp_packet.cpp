/*
 * Builds ICMP echo requests into a caller's buffer and recognizes the replies to them.
 * BuildEchoRequest writes the 8-byte header with a zero checksum and appends the payload. It then
 * checksums the whole message and stores the result in bytes 2 and 3. IsEchoReplyTo first strips
 * an IPv4 header when the socket kind is Raw.
 */
#include "platform/icmp_echo.h"

#include <cstring>

namespace platform {
namespace {

constexpr size_t kIcmpHeaderSize = 8;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;

// Ones'-complement sum of big-endian 16-bit words, with an odd last byte counting as a high half.
// Carries fold back in, so 0x12345 becomes 0x2346, and the total is then inverted.
uint16_t Checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += (data[i] << 8) | data[i + 1];
    if (size % 2 != 0)
        sum += data[size - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint16_t ReadBe16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

size_t BuildEchoRequest(uint16_t identifier, uint16_t sequence, const void* payload,
                        size_t payloadSize, uint8_t* out, size_t outSize) {
    // Compared by subtraction so that header plus payload cannot wrap; the first test keeps that
    // subtraction from wrapping.
    if (outSize < kIcmpHeaderSize || payloadSize > outSize - kIcmpHeaderSize)
        return 0;
    out[0] = kEchoRequest;
    out[1] = 0;
    // The checksum field must be zero while the checksum is computed over it.
    out[2] = out[3] = 0;
    out[4] = static_cast<uint8_t>(identifier >> 8);
    out[5] = static_cast<uint8_t>(identifier);
    out[6] = static_cast<uint8_t>(sequence >> 8);
    out[7] = static_cast<uint8_t>(sequence);
    if (payloadSize > 0)
        std::memcpy(out + kIcmpHeaderSize, payload, payloadSize);
    const size_t length = kIcmpHeaderSize + payloadSize;
    const uint16_t sum = Checksum(out, length);
    out[2] = static_cast<uint8_t>(sum >> 8);
    out[3] = static_cast<uint8_t>(sum);
    return length;
}

bool IsEchoReplyTo(const uint8_t* packet, size_t size, EchoSocketKind kind, uint16_t identifier,
                   uint16_t sequence) {
    if (kind == EchoSocketKind::Raw) {
        if (size < 20 || (packet[0] >> 4) != 4)
            return false;
        // The low nibble counts 32-bit words, so 0x45 gives 20 bytes.
        const size_t headerSize = (packet[0] & 0x0F) * 4u;
        if (headerSize < 20 || size < headerSize)
            return false;
        packet += headerSize;
        size -= headerSize;
    }
    if (size < kIcmpHeaderSize || packet[0] != kEchoReply || packet[1] != 0)
        return false;
    if (ReadBe16(packet + 6) != sequence)
        return false;
    return kind == EchoSocketKind::Datagram || ReadBe16(packet + 4) == identifier;
}

}  // namespace platform
