#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The 28-byte request that the tracker (one UDP datagram) and the agent (the only bytes on
// the TCP connection) are probed with. Integers are big-endian.
constexpr size_t kProbeRequestSize = 28;
constexpr size_t kPeerIdOffset = 8;
constexpr size_t kPeerIdFieldSize = 20;
using ProbeRequest = std::array<uint8_t, kProbeRequestSize>;

// Length 28, 0x0303, a zero word, then the peer id cut to 19 bytes, its NUL and zero bytes.
ProbeRequest BuildProbeRequest(std::string_view peerId);
