// What the relay makes of one received piece. The relay answers every piece with as many
// bytes whatever it holds; this feeds only its debug log and its statistics.
//
// The relay calls this once per received piece. TCP may split one client send over several
// reads (or, in theory, join two), so a piece is not always a whole wire form; such a piece
// reports Unknown or an invalid form, which is what it is from the relay's point of view.
#include "wire/relay_inspect.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/ascii.h"
#include "wire/envelope.h"
#include "wire/http_request.h"

namespace {

constexpr size_t kShortestStepMessage = 5;
constexpr size_t kLongestStepMessage = 525;
constexpr size_t kLongestPad = 15;
constexpr size_t kShortestEnvelope = kEnvelopeHeadBytes + kShortestStepMessage;
constexpr size_t kLongestEnvelope = kEnvelopeHeadBytes + kLongestPad + kLongestStepMessage;
constexpr size_t kLongestHttpHead = kRequestBufferBytes;
constexpr std::string_view kPostLine = "POST /service HTTP/1.";
constexpr std::string_view kContentLength = "content-length";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

uint32_t ReadBE32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

bool HasFraming(const uint8_t* m, uint32_t lengthField, uint8_t id) {
    return ReadBE32(m) == lengthField && m[4] == id;
}

bool IsHandshake(const uint8_t* m) {
    static constexpr uint8_t kNameField[19] = {'P', 'L', 'I', 'X', ' ', 'p', 'r', 'o', 't', 'o',
                                               'c', 'o', 'l', 0,   0,   0,   0,   0,   0};
    return m[0] == 19 && std::memcmp(m + 1, kNameField, sizeof kNameField) == 0 &&
           std::memcmp(m + 28, "PLIXplixPLIXplixPLIX", 20) == 0;
}

// The step (1..7) whose message these bytes are, by length and framing; 0 for none.
int IdentifyStepMessage(const uint8_t* m, size_t size) {
    switch (size) {
        case 68:
            return IsHandshake(m) ? 1 : 0;
        case 70:
            return HasFraming(m, 70, 5) ? 2 : 0;
        case 5:
            return HasFraming(m, 1, 2) ? 3 : HasFraming(m, 1, 1) ? 4 : 0;
        case 17:
            return HasFraming(m, 13, 6) ? 5 : 0;
        case 525:
            return HasFraming(m, 525, 7) ? 6 : 0;
        case 9:
            return HasFraming(m, 5, 4) ? 7 : 0;
        default:
            return 0;
    }
}

PieceReport Carrying(WireForm form, const uint8_t* body, size_t size) {
    const int step = IdentifyStepMessage(body, size);
    return {form, step != 0, step};
}

bool IsContentLengthLine(std::string_view line) {
    const size_t colon = line.find(':');
    return colon != std::string_view::npos &&
           platform::EqualsNoCase(line.substr(0, colon), kContentLength);
}

// The value of a Content-Length line when it is a plain decimal number; -1 otherwise.
long ContentLengthOf(std::string_view line) {
    std::string_view value = line.substr(line.find(':') + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.empty() || value.size() > 6)
        return -1;
    long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The body length the head announces: exactly one Content-Length line, else -1. `head` runs
// from the request line to the CR LF of the last header line.
long AnnouncedLength(std::string_view head) {
    long announced = -1;
    int seen = 0;
    size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const size_t next = head.find("\r\n", at + 2);
        const std::string_view line = head.substr(at + 2, next - (at + 2));
        if (IsContentLengthLine(line)) {
            ++seen;
            announced = ContentLengthOf(line);
        }
        at = next;
    }
    return seen == 1 ? announced : -1;
}

PieceReport InspectHttp(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data),
                                std::min(size, kLongestHttpHead));
    const size_t end = text.find(kHeadEnd);
    if (end == std::string_view::npos)
        return {WireForm::Http, false, 0};
    const size_t headBytes = end + kHeadEnd.size();
    const long announced = AnnouncedLength(text.substr(0, end + 2));
    const size_t bodyBytes = size - headBytes;
    if (announced < 0 || static_cast<size_t>(announced) != bodyBytes) {
        return {WireForm::Http, false, 0};
    }
    return Carrying(WireForm::Http, data + headBytes, bodyBytes);
}

// An envelope has no marker of its own: whatever is neither plain nor HTTP and is long
// enough is read as one, and counts as a malformed envelope when it does not unscramble.
PieceReport InspectEnvelope(const uint8_t* data, size_t size) {
    if (size > kLongestEnvelope)
        return {WireForm::Envelope, false, 0};
    uint8_t envelope[kLongestEnvelope];
    std::memcpy(envelope, data, size);
    UnscrambleEnvelope(envelope, size);
    const size_t padLength = envelope[8];
    const size_t head = kEnvelopeHeadBytes + padLength;
    if (padLength > kLongestPad || size < head)
        return {WireForm::Envelope, false, 0};
    if (std::memcmp(envelope + 9 + padLength, envelope, 8) != 0) {
        return {WireForm::Envelope, false, 0};
    }
    return Carrying(WireForm::Envelope, envelope + head, size - head);
}

}  // namespace

PieceReport InspectRelayPiece(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0)
        return {};
    if (const int step = IdentifyStepMessage(data, size); step != 0) {
        return {WireForm::Plain, true, step};
    }
    const std::string_view start(reinterpret_cast<const char*>(data), size);
    if (start.starts_with(kPostLine))
        return InspectHttp(data, size);
    if (size < kShortestEnvelope)
        return {};
    return InspectEnvelope(data, size);
}
