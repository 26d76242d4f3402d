#pragma once

#include <cstdint>
#include <vector>

// What the client sends to the relay, agent and tracker, built with the client's own wire code.
namespace stress {

using Bytes = std::vector<uint8_t>;

enum class WireForm { Plain = 0, Http = 1, Envelope = 2 };

// The seven step messages in step order, as the client's builders frame them.
std::vector<Bytes> StepMessages();
// The seven messages in one wire form, fresh envelopes drawn from `seed`.
std::vector<Bytes> StepExchange(WireForm form, uint32_t seed);
// A 28-byte probe, as the tracker and the agent expect it.
Bytes ProbeRequest(uint32_t tag);
// An envelope around a step message, with one scrambled byte flipped: malformed.
Bytes BrokenEnvelope(uint32_t seed);

}  // namespace stress
