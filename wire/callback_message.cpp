/*
 * Turns callback requests and answers into their single text lines and back. ParseRequest is meant
 * to be called again on the growing bytes of a request connection. Without a line end it asks
 * CanStillBeRequest whether what came so far can still become a request, so a reader can stop at
 * the first impossible byte instead of waiting for the longest line. With a line end it checks the
 * whole line field by field through ParsePort and ParseNonce. ParseAnswer parses nothing itself:
 * it builds each possible answer line and compares bytes, so it accepts exactly what BuildAnswer
 * writes.
 */
#include "wire/callback_message.h"

#include <algorithm>

#include "platform/ascii.h"

namespace callback {
namespace {

constexpr std::string_view kPrefix = "LINKSURVEY-CALLBACK 1 ";
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr size_t kMaxPortDigits = 5;

// The prefix is 22 bytes, so a line with a port of one to five digits, a space, 32 hex digits and
// the LF runs from 22+1+1+32+1 = 57 to 61 bytes; these checks tie the header's constants to the
// prefix.
static_assert(kMinRequestSize == kPrefix.size() + 1 + 1 + 2 * kNonceSize + 1);
static_assert(kMaxRequestSize == kPrefix.size() + kMaxPortDigits + 1 + 2 * kNonceSize + 1);

// The values ParseAnswer tries; Refusal::None is left out of kRefusals because it selects the
// tcp/udp form.
constexpr TcpResult kTcpResults[] = {TcpResult::Connected, TcpResult::Refused, TcpResult::Timeout,
                                     TcpResult::Error};
constexpr Refusal kRefusals[] = {Refusal::RateLimit, Refusal::Busy, Refusal::Port};

// Only the 16 lowercase digits count, so "AB" in a nonce is rejected.
bool IsLowerHex(char c) {
    return kHexDigits.find(c) != std::string_view::npos;
}

// 1..65535 in decimal, no sign, no leading zero.
std::optional<uint16_t> ParsePort(std::string_view text) {
    // The leading-zero test also rejects "0" itself, so port 0 never parses. Five digits reach at
    // most 99999, which uint32_t holds, so the sum cannot overflow before the range check.
    if (text.empty() || text.size() > kMaxPortDigits || text.front() == '0')
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (!platform::IsAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<Nonce> ParseNonce(std::string_view text) {
    if (text.size() != 2 * kNonceSize)
        return std::nullopt;
    Nonce nonce{};
    for (size_t i = 0; i < kNonceSize; ++i) {
        const char high = text[2 * i];
        const char low = text[2 * i + 1];
        if (!IsLowerHex(high) || !IsLowerHex(low))
            return std::nullopt;
        // High digit first: "a5" gives 0xa5.
        nonce[i] =
            static_cast<uint8_t>(platform::AsciiHexValue(high) << 4 | platform::AsciiHexValue(low));
    }
    return nonce;
}

// Whether `bytes`, a line not yet ended, can still grow into a request: the fixed prefix as far
// as it goes, then digits, one space, hex digits, within the longest line.
bool CanStillBeRequest(std::string_view bytes) {
    // A line not yet ended that already has kMaxRequestSize bytes can only pass the longest line
    // once its LF comes. For example, 61 bytes without an LF fail here.
    if (bytes.size() >= kMaxRequestSize)
        return false;
    const size_t fixed = std::min(bytes.size(), kPrefix.size());
    if (bytes.substr(0, fixed) != kPrefix.substr(0, fixed))
        return false;
    // After the full prefix this is the port digits up to the first space, or all of the rest if
    // no space has come yet.
    std::string_view rest = bytes.substr(fixed);
    const size_t space = rest.find(' ');
    std::string_view port = rest.substr(0, space);
    if (port.size() > kMaxPortDigits || (!port.empty() && port.front() == '0'))
        return false;
    for (char c : port) {
        if (!platform::IsAsciiDigit(c))
            return false;
    }
    // No space yet: any run of up to five digits without a leading zero, even an empty one, may
    // still become a port.
    if (space == std::string_view::npos)
        return true;
    // A space right after the prefix leaves no room for a port.
    if (port.empty())
        return false;
    std::string_view nonce = rest.substr(space + 1);
    if (nonce.size() > 2 * kNonceSize)
        return false;
    for (char c : nonce) {
        if (!IsLowerHex(c))
            return false;
    }
    return true;
}

}  // namespace

std::string BuildRequest(const Request& request) {
    std::string line(kPrefix);
    line += std::to_string(request.port);
    line += ' ';
    for (uint8_t byte : request.nonce) {
        line += kHexDigits[byte >> 4];
        line += kHexDigits[byte & 0x0f];
    }
    line += '\n';
    return line;
}

ParsedRequest ParseRequest(std::string_view bytes) {
    ParsedRequest parsed;
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
        parsed.status =
            CanStillBeRequest(bytes) ? RequestStatus::Incomplete : RequestStatus::Malformed;
        return parsed;
    }
    parsed.status = RequestStatus::Malformed;
    // Bytes after the LF, or a line not starting with the exact prefix, make it Malformed. The
    // status was set just above so every early return carries it.
    if (end + 1 != bytes.size() || !bytes.starts_with(kPrefix))
        return parsed;
    std::string_view fields = bytes.substr(kPrefix.size(), end - kPrefix.size());
    const size_t space = fields.find(' ');
    if (space == std::string_view::npos)
        return parsed;
    // The nonce part is everything after the first space, so a second space lands inside it and
    // fails ParseNonce's length or hex test.
    auto port = ParsePort(fields.substr(0, space));
    auto nonce = ParseNonce(fields.substr(space + 1));
    if (!port || !nonce)
        return parsed;
    parsed.status = RequestStatus::Complete;
    parsed.request = {*port, *nonce};
    return parsed;
}

const char* TcpResultName(TcpResult result) {
    switch (result) {
        case TcpResult::Connected:
            return "connected";
        case TcpResult::Refused:
            return "refused";
        case TcpResult::Timeout:
            return "timeout";
        case TcpResult::Error:
            return "error";
    }
    return "error";
}

const char* RefusalName(Refusal refusal) {
    switch (refusal) {
        case Refusal::None:
            return "none";
        case Refusal::RateLimit:
            return "rate-limit";
        case Refusal::Busy:
            return "busy";
        case Refusal::Port:
            return "port";
    }
    return "none";
}

// A refusal line carries no tcp or udp field, so tcp and udpSent are ignored whenever refusal is
// not None.
std::string BuildAnswer(const Answer& answer) {
    std::string line(kPrefix);
    if (answer.refusal != Refusal::None) {
        line += "refused=";
        line += RefusalName(answer.refusal);
    } else {
        line += "tcp=";
        line += TcpResultName(answer.tcp);
        line += answer.udpSent ? " udp=sent" : " udp=error";
    }
    line += '\n';
    return line;
}

std::optional<Answer> ParseAnswer(std::string_view bytes) {
    // Longer bytes can match no built line, so they are rejected without building any.
    if (bytes.size() > kMaxAnswerSize)
        return std::nullopt;
    // Few enough answers to try each.
    for (Refusal refusal : kRefusals) {
        // Only the refusal is set. The result keeps tcp Error and udpSent false, which BuildAnswer
        // does not write.
        const Answer candidate{refusal};
        if (bytes == BuildAnswer(candidate))
            return candidate;
    }
    // Four TCP results times two UDP outcomes give eight more candidates.
    for (TcpResult tcp : kTcpResults) {
        for (bool udpSent : {true, false}) {
            const Answer candidate{Refusal::None, tcp, udpSent};
            if (bytes == BuildAnswer(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace callback
