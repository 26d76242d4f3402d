#pragma once

#include <cstddef>
#include <cstdint>

namespace server {

constexpr size_t kProbeRequestSize = 28;
constexpr size_t kProbeAnswerSize = 8;

// A probe request: exactly 28 bytes, its own length (28) then 0x0303, both big-endian.
bool IsProbeRequest(const uint8_t* data, size_t size);

// The answer to a probe: 8 bytes (never longer than the request, so the tracker cannot be used
// to amplify): length 8 and 0x0303 big-endian, then bytes 4..7 of the request.
void BuildProbeAnswer(const uint8_t* request, uint8_t (&answer)[kProbeAnswerSize]);

}  // namespace server
