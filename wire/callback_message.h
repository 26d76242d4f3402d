#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The callback role's exchange, over one TCP connection the client opens. The client sends one
// line naming a port and a nonce of its own:
//   "LINKSURVEY-CALLBACK 1 <port> <nonce: 32 lowercase hex digits>\n"
// The server then connects back over TCP to that port of the address the request came from,
// writes the nonce's 16 bytes and closes, sends the same 16 bytes in one UDP datagram to it,
// and answers on the request connection with one line:
//   "LINKSURVEY-CALLBACK 1 tcp=<connected|refused|timeout|error> udp=<sent|error>\n"
// or, when it does not call back at all,
//   "LINKSURVEY-CALLBACK 1 refused=<rate-limit|busy|port>\n"
// and closes. A request that is not exactly one such line gets no answer.
namespace callback {

constexpr uint16_t kDefaultPort = 8081;
constexpr size_t kNonceSize = 16;
// The shortest and longest request lines (a port of one digit, of five).
constexpr size_t kMinRequestSize = 57;
constexpr size_t kMaxRequestSize = 61;
// No answer line is longer.
constexpr size_t kMaxAnswerSize = 64;

using Nonce = std::array<uint8_t, kNonceSize>;

struct Request {
    uint16_t port = 0;  // 1..65535
    Nonce nonce{};
    bool operator==(const Request&) const = default;
};

// The request line. A port of 0 is written as it is, and refused by every reader.
std::string BuildRequest(const Request& request);

enum class RequestStatus {
    Incomplete,  // no line end yet, and what came so far can still be the start of a request
    Complete,
    Malformed,  // cannot become a request whatever follows
};

struct ParsedRequest {
    RequestStatus status = RequestStatus::Incomplete;
    Request request;  // when Complete
};

// Reads what has arrived so far on a request connection. Complete only when `bytes` is exactly
// one request line: the bytes after its line end make it Malformed, since the client sends
// nothing else. Strict: one space between the fields, the version 1, the port in decimal
// without leading zeros, the nonce in lowercase, a bare LF at the end. Kept apart from any
// address: the line has no field for one, so a request can only name a port of its sender.
ParsedRequest ParseRequest(std::string_view bytes);

// What the server did about the TCP connection back.
enum class TcpResult {
    Connected,  // connected and wrote the nonce
    Refused,    // the port answered with a reset
    Timeout,    // no answer within the server's bound
    Error,      // anything else (unreachable, reset while writing...)
};

// Why the server did not call back at all.
enum class Refusal {
    None,
    RateLimit,  // this source has made too many requests lately
    Busy,       // a callback to this source is already under way, or the server is full
    Port,       // a port the server does not call back to (its own)
};

struct Answer {
    Refusal refusal = Refusal::None;
    TcpResult tcp = TcpResult::Error;  // when refusal is None
    bool udpSent = false;              // when refusal is None
    bool operator==(const Answer&) const = default;
};

const char* TcpResultName(TcpResult result);
const char* RefusalName(Refusal refusal);

std::string BuildAnswer(const Answer& answer);

// Reads the whole answer (every byte the server sent before it closed): exactly one answer
// line, or nothing.
std::optional<Answer> ParseAnswer(std::string_view bytes);

}  // namespace callback
