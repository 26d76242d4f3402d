// libFuzzer target for what linksurvey-server reads from anyone on the internet: the home
// role's request head and the tracker's probe datagram. Both see the same input.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/http_head.h"
#include "server/probe_request.h"

namespace {

using server::HeadStatus;
using server::HttpHead;

// The home role's buffer, and a small limit so the fuzzer reaches TooLarge often.
constexpr size_t kHomeLimit = 8192;
// With 64 bytes, any input of 64 bytes or more that holds no blank line early is meant to come
// back TooLarge.
constexpr size_t kSmallLimit = 64;

// Compares positions, not text: a view passes only when all its characters lie inside whole's own
// memory, so a view into a copy of the head would fail.
bool Inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Compares method and target by their text, so heads parsed from two different views of the same
// bytes still match.
bool SameHead(const HttpHead& a, const HttpHead& b) {
    return a.status == b.status && a.method == b.method && a.target == b.target &&
           a.minorVersion == b.minorVersion && a.length == b.length && a.keepAlive == b.keepAlive &&
           a.hasBody == b.hasBody;
}

// Incomplete and TooLarge are told apart only by the size against the limit; Malformed and
// Complete both report through length how far the head reaches.
void CheckHead(std::string_view bytes, size_t limit) {
    const HttpHead head = server::ParseHttpHead(bytes, limit);
    switch (head.status) {
        case HeadStatus::Incomplete:
            Require(bytes.size() < limit, "an incomplete head is below the limit");
            return;
        case HeadStatus::TooLarge:
            Require(bytes.size() >= limit, "a head over the limit has reached it");
            return;
        case HeadStatus::Malformed:
        case HeadStatus::Complete:
            break;
    }
    Require(head.length > 0 && head.length <= bytes.size() && head.length <= limit,
            "the head is inside the bytes and the limit");
    Require(bytes[head.length - 1] == '\n', "the head ends with its blank line");
    // What follows the head (a pipelined request, a body) does not change how it reads.
    Require(SameHead(server::ParseHttpHead(bytes.substr(0, head.length), limit), head),
            "bytes after the head are not read");
    // A malformed head still has a length, but its method and target are not held to anything.
    if (head.status != HeadStatus::Complete)
        return;
    const std::string_view headBytes = bytes.substr(0, head.length);
    Require(Inside(head.method, headBytes) && Inside(head.target, headBytes),
            "method and target point into the head");
    Require(!head.method.empty() && !head.target.empty(), "method and target are not empty");
    // The cast to unsigned char lets bytes from 0x80 up pass; space, control bytes and DEL fail.
    for (char c : head.target)
        Require(static_cast<unsigned char>(c) > ' ' && c != 0x7f, "target has no controls");
    Require(head.minorVersion == 0 || head.minorVersion == 1, "HTTP/1.0 or HTTP/1.1");
}

void CheckProbe(const uint8_t* data, size_t size) {
    if (!server::IsProbeRequest(data, size))
        return;
    Require(size == server::kProbeRequestSize, "a probe request is 28 bytes");
    uint8_t answer[server::kProbeAnswerSize];
    server::BuildProbeAnswer(data, answer);
    // An answer no larger than the request means a forged sender address never gets back more
    // bytes than it sent.
    static_assert(server::kProbeAnswerSize <= server::kProbeRequestSize, "no amplification");
    // Byte 1 carries the answer's own size, and bytes 4 to 7 must repeat the request's.
    Require(answer[1] == server::kProbeAnswerSize && std::memcmp(answer + 4, data + 4, 4) == 0,
            "the answer gives its length and echoes the request's id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The same bytes go through both limits, so one input tests the home role's buffer and the
    // TooLarge path.
    CheckHead(bytes, kHomeLimit);
    CheckHead(bytes, kSmallLimit);
    CheckProbe(data, size);
    return 0;
}
