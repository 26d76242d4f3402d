#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// STUN Binding (RFC 8489) as the NAT behaviour tests of RFC 5780 use it: the request this
// program sends, the reader of the answers it gets, and who may send those answers. Integers
// on the wire are big-endian.
namespace stun {

constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr size_t kHeaderSize = 20;
constexpr size_t kTransactionIdSize = 12;
// A reason phrase or SOFTWARE text is kept up to this many bytes (RFC 8489: < 128 characters).
constexpr size_t kMaxTextBytes = 763;

// The caller draws it at random for every request and keeps it to match the answer.
using TransactionId = std::array<uint8_t, kTransactionIdSize>;

// An IPv4 transport address: the four octets in wire order, the port as a number.
struct Endpoint {
    std::array<uint8_t, 4> address{};
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// CHANGE-REQUEST (RFC 5780): answer from the server's other address, other port, or both.
struct ChangeRequest {
    bool address = false;
    bool port = false;
    bool operator==(const ChangeRequest&) const = default;
};

struct BindingRequestOptions {
    ChangeRequest change;  // no CHANGE-REQUEST attribute at all when neither flag is set
    // A FINGERPRINT asks a server that copies the request's choice (coturn does) to put one in
    // its answer too, which lets the reader tell a STUN answer from stray bytes.
    bool fingerprint = true;
};

// A Binding request: the header, CHANGE-REQUEST when a change is asked, FINGERPRINT last.
std::vector<uint8_t> BuildBindingRequest(const TransactionId& id,
                                         const BindingRequestOptions& options);

// The CRC-32 of `bytes` xor 0x5354554e, the value a FINGERPRINT attribute carries for the
// message bytes before it.
uint32_t FingerprintOf(std::span<const uint8_t> bytes);

enum class AddressFamily : uint8_t { None, IPv4, IPv6 };

// An address attribute as read. None: the answer had no such attribute. An IPv6 address is
// recognised, but only an IPv4 one is kept: the tests run over IPv4.
struct TransportAddress {
    AddressFamily family = AddressFamily::None;
    Endpoint endpoint;  // when IPv4
};

// Why an answer cannot be used.
enum class AnswerError {
    None,
    TooShort,          // fewer bytes than a header
    NotStun,           // the two top bits of the type are not zero
    NotBinding,        // a method other than Binding
    NotAnswer,         // a request or an indication, not a success or error response
    BadLength,         // the length is not a multiple of 4, or not the rest of the datagram
    BadCookie,         // not the magic cookie (an RFC 3489 server, or not STUN at all)
    OtherTransaction,  // not the transaction id sent
    AttributeOverrun,  // an attribute, with its padding to 4 bytes, runs past the message
    BadAddress,        // an address attribute of the wrong length or an unknown family
    BadErrorCode,      // ERROR-CODE shorter than 4 bytes, class not 3..6 or number above 99
    FingerprintNotLast,
    BadFingerprint,   // FINGERPRINT not 4 bytes long, or not the message's CRC
    UnknownRequired,  // an attribute of the comprehension-required range this reader does not know
    NoMappedAddress,  // a success with neither XOR-MAPPED-ADDRESS nor MAPPED-ADDRESS
    MappedNotIPv4,    // a success whose mapped address is IPv6
    NoErrorCode,      // an error response without ERROR-CODE
};

const char* AnswerErrorName(AnswerError error);

struct BindingAnswer {
    bool success = false;        // a success response; else an error response
    TransportAddress mapped;     // XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS
    TransportAddress other;      // OTHER-ADDRESS, else the older CHANGED-ADDRESS
    TransportAddress origin;     // RESPONSE-ORIGIN, else the older SOURCE-ADDRESS
    int errorCode = 0;           // 300..699 in an error response
    std::string reason;          // its reason phrase
    std::string software;        // SOFTWARE
    bool fingerprinted = false;  // it carried a FINGERPRINT, and the FINGERPRINT matched
};

struct ParsedAnswer {
    AnswerError error = AnswerError::None;
    uint16_t attribute = 0;  // the type of the attribute the error is about, if one is
    BindingAnswer answer;    // meaningful only when error is None
};

// Reads one datagram as the answer to the Binding request with transaction id `sent`. Looks
// at nothing outside `datagram`. Text fields hold at most kMaxTextBytes, control characters
// turned into '?', so that they can be shown as they are. MESSAGE-INTEGRITY is not checked
// (the tests use no credentials), and the attributes after it other than FINGERPRINT are
// passed over, as RFC 8489 asks.
ParsedAnswer ParseBindingAnswer(std::span<const uint8_t> datagram, const TransactionId& sent);

// The server's two transport addresses: the primary the tests start from, and the alternate
// its OTHER-ADDRESS names (both parts differ from the primary's).
struct ServerAddresses {
    Endpoint primary;
    Endpoint alternate;
};

// Where the answer to a request sent to `sentTo` must come from: `sentTo` itself, with its
// address and/or port swapped for the server's other one as `change` asks. None when a change
// is asked of a part that `sentTo` does not share with one of the server's addresses, or in
// which the two addresses do not differ.
std::optional<Endpoint> ExpectedSender(const ServerAddresses& server, Endpoint sentTo,
                                       ChangeRequest change);

// Whether a datagram from `sender` may be the answer to that request. Anything else is passed
// over, whatever it holds.
bool IsExpectedSender(Endpoint sender, const ServerAddresses& server, Endpoint sentTo,
                      ChangeRequest change);

}  // namespace stun
