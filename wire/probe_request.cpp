/*
 * Builds the zero-filled 28-byte probe. The id is cut to 19 bytes, so the twentieth byte of its
 * field stays its NUL.
 */
#include "wire/probe_request.h"

#include <algorithm>

ProbeRequest BuildProbeRequest(std::string_view peerId) {
    ProbeRequest request{};
    request[1] = kProbeRequestSize;  // 00 1C
    request[2] = 0x03;
    request[3] = 0x03;
    const size_t n = std::min(peerId.size(), kPeerIdFieldSize - 1);
    std::copy_n(peerId.begin(), n, request.begin() + kPeerIdOffset);
    return request;
}
