/*
 * Checks the fixed layout of a probe request and builds the shorter fixed answer that echoes four
 * of its bytes.
 */
#include "server/probe_request.h"

#include <cstring>

namespace server {
namespace {

uint16_t ReadBigEndian16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

constexpr uint16_t kProbeMagic = 0x0303;

}  // namespace

bool IsProbeRequest(const uint8_t* data, size_t size) {
    return size == kProbeRequestSize && ReadBigEndian16(data) == kProbeRequestSize &&
           ReadBigEndian16(data + 2) == kProbeMagic;
}

void BuildProbeAnswer(const uint8_t* request, uint8_t (&answer)[kProbeAnswerSize]) {
    answer[0] = 0;
    // The answer length is 8, so the high byte is 0 and the low byte holds it whole.
    answer[1] = kProbeAnswerSize;
    answer[2] = kProbeMagic >> 8;
    answer[3] = kProbeMagic & 0xff;
    std::memcpy(answer + 4, request + 4, 4);
}

}  // namespace server
