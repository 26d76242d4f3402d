/*
 * Writes STUN Binding requests and reads their answers. ParseBindingAnswer runs in a fixed order.
 * CheckHeader vets the 20-byte header and the transaction id, and CheckFingerprint walks the
 * attributes once to verify a trailing FINGERPRINT. A second WalkAttributes pass then feeds each
 * attribute through ReadAttribute into a Slots record, and CheckContent picks newer over older
 * addresses and checks what a success or an error response needs. The first error from any step
 * ends the parse, and its ParsedAnswer is what the caller gets. ExpectedSender and
 * IsExpectedSender stand apart from the parser: they predict, from the server's two addresses,
 * which endpoint must send the answer to a CHANGE-REQUEST.
 */
#include "wire/stun.h"

#include <algorithm>
#include <utility>

namespace stun {
namespace {

// The full message type of a Binding request, with both class bits zero and method 1.
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingMethod = 0x0001;
// Class values as CheckHeader assembles them from the type's two class bits: 2 is a success
// response, 3 an error response.
constexpr int kClassSuccess = 2;
constexpr int kClassError = 3;

// Attribute types. Below 0x8000 an attribute must be understood; above, it may be passed over.
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kChangeRequest = 0x0003;
constexpr uint16_t kSourceAddress = 0x0004;   // RFC 3489's RESPONSE-ORIGIN
constexpr uint16_t kChangedAddress = 0x0005;  // RFC 3489's OTHER-ADDRESS
constexpr uint16_t kUsername = 0x0006;
constexpr uint16_t kMessageIntegrity = 0x0008;
constexpr uint16_t kErrorCode = 0x0009;
constexpr uint16_t kUnknownAttributes = 0x000A;
constexpr uint16_t kRealm = 0x0014;
constexpr uint16_t kNonce = 0x0015;
constexpr uint16_t kMessageIntegritySha256 = 0x001C;
constexpr uint16_t kPasswordAlgorithm = 0x001D;
constexpr uint16_t kUserhash = 0x001E;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint16_t kPadding = 0x0026;
constexpr uint16_t kResponsePort = 0x0027;
constexpr uint16_t kSoftware = 0x8022;
constexpr uint16_t kFingerprint = 0x8028;
constexpr uint16_t kResponseOrigin = 0x802B;
constexpr uint16_t kOtherAddress = 0x802C;
constexpr uint16_t kFirstOptional = 0x8000;

// Mixed into the CRC by FingerprintOf, so a FINGERPRINT value differs from a plain CRC-32 of the
// same bytes.
constexpr uint32_t kFingerprintXor = 0x5354554E;
// Bits of CHANGE-REQUEST's 32-bit value: 0x04 asks for the other address and 0x02 for the other
// port, so asking for both gives 0x06.
constexpr uint32_t kChangeAddressFlag = 0x04;
constexpr uint32_t kChangePortFlag = 0x02;
constexpr size_t kAttributeHeadSize = 4;
constexpr uint8_t kFamilyIPv4 = 0x01;
constexpr uint8_t kFamilyIPv6 = 0x02;

// Reads big-endian; the caller must already have checked that the bytes are there.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v >> 16));
    Put16(out, static_cast<uint16_t>(v));
}

// Overwrites two bytes already pushed; BuildBindingRequest uses it to fill in the length field
// once the body is known.
void Set16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
}

// Builds the lookup table for the reflected CRC-32 with polynomial 0xEDB88320 at compile time, one
// entry per byte value.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) != 0 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Returns an answer holding only the error and, where one is named, the attribute type; everything
// else stays default.
ParsedAnswer Fail(AnswerError error, uint16_t attribute = 0) {
    ParsedAnswer parsed;
    parsed.error = error;
    parsed.attribute = attribute;
    return parsed;
}

// Rounds up to a multiple of 4, the attribute alignment: 5 gives 8, 8 stays 8, 0 stays 0.
size_t Padded(size_t length) {
    return (length + 3) & ~size_t{3};
}

// The attributes this reader knows in the comprehension-required range: those it reads, and
// those of RFC 8489 and RFC 5780 that change nothing in an answer to an unauthenticated
// Binding request.
bool IsKnownRequired(uint16_t type) {
    switch (type) {
        case kMappedAddress:
        case kChangeRequest:
        case kSourceAddress:
        case kChangedAddress:
        case kUsername:
        case kMessageIntegrity:
        case kErrorCode:
        case kUnknownAttributes:
        case kRealm:
        case kNonce:
        case kMessageIntegritySha256:
        case kPasswordAlgorithm:
        case kUserhash:
        case kXorMappedAddress:
        case kPadding:
        case kResponsePort:
            return true;
        default:
            return false;
    }
}

// A view into the datagram: value borrows the caller's bytes, so it must not outlive them.
struct Attribute {
    uint16_t type = 0;
    size_t offset = 0;  // of its type field in the message
    std::span<const uint8_t> value;
};

// Calls visit(attribute) for each attribute in turn until it returns an error. Every
// attribute, padding included, must lie inside the message.
template <typename Visit>
ParsedAnswer WalkAttributes(std::span<const uint8_t> message, Visit visit) {
    // A 4-byte head can be read whenever at < size. CheckHeader made the length a multiple of 4,
    // and each step advances by 4 plus a padded length, so at stays aligned.
    size_t at = kHeaderSize;
    while (at < message.size()) {
        const uint8_t* head = message.data() + at;
        const uint16_t type = Get16(head);
        const size_t length = Get16(head + 2);
        // Written as a subtraction from the size so that no sum can overflow. Padding counts, so a
        // 5-byte value needs 4 + 8 = 12 bytes left.
        if (message.size() - at < kAttributeHeadSize + Padded(length))
            return Fail(AnswerError::AttributeOverrun, type);
        // The value span leaves out the padding bytes.
        const Attribute attribute{type, at, message.subspan(at + kAttributeHeadSize, length)};
        if (ParsedAnswer stop = visit(attribute); stop.error != AnswerError::None)
            return stop;
        at += kAttributeHeadSize + Padded(length);
    }
    return {};
}

// FINGERPRINT, when there is one, must be the last attribute and carry the CRC of what is
// before it.
ParsedAnswer CheckFingerprint(std::span<const uint8_t> message, bool& fingerprinted) {
    fingerprinted = false;
    // Any attribute seen after a valid FINGERPRINT fails the walk, so FINGERPRINT can only come
    // last.
    return WalkAttributes(message, [&](const Attribute& a) -> ParsedAnswer {
        if (fingerprinted)
            return Fail(AnswerError::FingerprintNotLast, kFingerprint);
        if (a.type != kFingerprint)
            return {};
        // The CRC covers the header and every attribute up to this one's type field. The header
        // length is used as received, and it already counts the FINGERPRINT.
        if (a.value.size() != 4 || Get32(a.value.data()) != FingerprintOf(message.first(a.offset)))
            return Fail(AnswerError::BadFingerprint, kFingerprint);
        fingerprinted = true;
        return {};
    });
}

// Fills out only when it returns true. An IPv6 value of 20 bytes returns true with just the family
// set, leaving the endpoint at zero.
bool ReadAddress(const Attribute& a, bool xored, TransportAddress& out) {
    if (a.value.size() < 4)
        return false;
    const uint8_t family = a.value[1];  // value[0] is reserved and passed over
    uint16_t port = Get16(a.value.data() + 2);
    if (family == kFamilyIPv6 && a.value.size() == 20) {
        out.family = AddressFamily::IPv6;
        return true;
    }
    if (family != kFamilyIPv4 || a.value.size() != 8)
        return false;
    uint32_t address = Get32(a.value.data() + 4);
    // For XOR-MAPPED-ADDRESS the port is xored with the cookie's top 16 bits and the IPv4 address
    // with the whole cookie.
    if (xored) {
        port ^= static_cast<uint16_t>(kMagicCookie >> 16);
        address ^= kMagicCookie;
    }
    out.family = AddressFamily::IPv4;
    out.endpoint.port = port;
    // Spreads the address into octets, most significant first, which is wire order.
    for (size_t i = 0; i < 4; ++i)
        out.endpoint.address[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
    return true;
}

// UTF-8 text cut to kMaxTextBytes on a character boundary, control characters made visible.
std::string ReadText(std::span<const uint8_t> value) {
    size_t n = value.size();
    // Backs off past UTF-8 continuation bytes (10xxxxxx) so the cut falls before a character's
    // lead byte. value[n] is in range because the value is longer than n.
    if (n > kMaxTextBytes) {
        n = kMaxTextBytes;
        while (n > 0 && (value[n] & 0xC0) == 0x80)
            --n;
    }
    std::string text(reinterpret_cast<const char*>(value.data()), n);
    // Only bytes below 0x20 and the byte 0x7F are replaced; every byte of a multi-byte character
    // is 0x80 or above and stays.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

bool ReadErrorCode(std::span<const uint8_t> value, BindingAnswer& out) {
    if (value.size() < 4)
        return false;
    // Example: class 4 and number 4 give 404, while class 2 or number 100 is refused.
    const int errorClass = value[2] & 0x07;  // the 21 bits before it are reserved
    const int number = value[3];
    if (errorClass < 3 || errorClass > 6 || number > 99)
        return false;
    out.errorCode = errorClass * 100 + number;
    out.reason = ReadText(value.subspan(4));
    return true;
}

// Both an attribute and its older stand-in may be there: the newer one wins wherever it is,
// and of two alike the first counts.
struct Slots {
    // One slot per address attribute, with newer and older kept apart so that CheckContent can
    // choose once the walk is done.
    TransportAddress xorMapped, mapped, other, changed, origin, source;
    bool hasErrorCode = false, hasSoftware = false;
};

TransportAddress* AddressSlot(uint16_t type, Slots& s) {
    switch (type) {
        case kXorMappedAddress:
            return &s.xorMapped;
        case kMappedAddress:
            return &s.mapped;
        case kOtherAddress:
            return &s.other;
        case kChangedAddress:
            return &s.changed;
        case kResponseOrigin:
            return &s.origin;
        case kSourceAddress:
            return &s.source;
        default:
            return nullptr;
    }
}

ParsedAnswer ReadAttribute(const Attribute& a, Slots& s, BindingAnswer& out) {
    if (TransportAddress* slot = AddressSlot(a.type, s)) {
        TransportAddress read;
        // Every copy is read and checked, so a malformed duplicate still fails the answer even
        // though only the first copy is kept.
        if (!ReadAddress(a, a.type == kXorMappedAddress, read))
            return Fail(AnswerError::BadAddress, a.type);
        if (slot->family == AddressFamily::None)
            *slot = read;
    } else if (a.type == kErrorCode) {
        if (out.success)
            return {};  // out of place in a success, which is read for its addresses
        // A later ERROR-CODE is neither parsed nor checked once the first one has been read.
        if (!s.hasErrorCode && !ReadErrorCode(a.value, out))
            return Fail(AnswerError::BadErrorCode, a.type);
        s.hasErrorCode = true;
    } else if (a.type == kSoftware) {
        if (!s.hasSoftware)
            out.software = ReadText(a.value);
        s.hasSoftware = true;
    } else if (a.type < kFirstOptional && !IsKnownRequired(a.type)) {
        return Fail(AnswerError::UnknownRequired, a.type);
    }
    return {};
}

const TransportAddress& Preferred(const TransportAddress& newer, const TransportAddress& older) {
    return newer.family != AddressFamily::None ? newer : older;
}

// The checks run in a fixed order, so a datagram with several faults reports the first: size, top
// bits, cookie, length, method, class, then transaction id.
ParsedAnswer CheckHeader(std::span<const uint8_t> datagram, const TransactionId& sent) {
    if (datagram.size() < kHeaderSize)
        return Fail(AnswerError::TooShort);
    const uint16_t type = Get16(datagram.data());
    if ((type & 0xC000) != 0)
        return Fail(AnswerError::NotStun);
    if (Get32(datagram.data() + 4) != kMagicCookie)
        return Fail(AnswerError::BadCookie);
    const size_t length = Get16(datagram.data() + 2);
    // The length leaves out the 20-byte header and must cover exactly the rest of the datagram,
    // which WalkAttributes relies on.
    if (length % 4 != 0 || length != datagram.size() - kHeaderSize)
        return Fail(AnswerError::BadLength);
    // The method's 12 bits are interleaved with the two class bits at 0x0010 and 0x0100. Example:
    // type 0x0111 gives method 1 and class 1 | 2 = 3, an error response; 0x0101 gives class 2, a
    // success.
    const uint16_t method = (type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2);
    if (method != kBindingMethod)
        return Fail(AnswerError::NotBinding);
    const int messageClass = ((type >> 4) & 1) | ((type >> 7) & 2);
    if (messageClass != kClassSuccess && messageClass != kClassError)
        return Fail(AnswerError::NotAnswer);
    // Bytes 8 to 19 of the header, after the cookie, hold the transaction id.
    if (!std::equal(sent.begin(), sent.end(), datagram.begin() + 8))
        return Fail(AnswerError::OtherTransaction);
    ParsedAnswer parsed;
    parsed.answer.success = messageClass == kClassSuccess;
    return parsed;
}

// Takes parsed by value and returns it filled in, or returns a fresh Fail that drops the answer.
ParsedAnswer CheckContent(ParsedAnswer parsed, const Slots& s) {
    BindingAnswer& answer = parsed.answer;
    answer.mapped = Preferred(s.xorMapped, s.mapped);
    answer.other = Preferred(s.other, s.changed);
    answer.origin = Preferred(s.origin, s.source);
    if (answer.success && answer.mapped.family == AddressFamily::None)
        return Fail(AnswerError::NoMappedAddress);
    if (answer.success && answer.mapped.family != AddressFamily::IPv4)
        return Fail(AnswerError::MappedNotIPv4);
    if (!answer.success && !s.hasErrorCode)
        return Fail(AnswerError::NoErrorCode, kErrorCode);
    return parsed;
}

// Turns `part`, one of the server's two, into the other. An alternate left zero is not known.
template <typename Part>
bool Swap(const Part& primary, const Part& alternate, Part& part) {
    // When the two values are the same, or no alternate is known, there is nothing to swap to.
    if (primary == alternate || alternate == Part{})
        return false;
    // A part that matches neither of the server's values cannot be swapped.
    if (part != primary && part != alternate)
        return false;
    part = part == primary ? alternate : primary;
    return true;
}

}  // namespace

std::vector<uint8_t> BuildBindingRequest(const TransactionId& id,
                                         const BindingRequestOptions& options) {
    std::vector<uint8_t> out;
    // Room for the header plus CHANGE-REQUEST (8 bytes) and FINGERPRINT (8 bytes) at most, so the
    // vector never reallocates.
    out.reserve(kHeaderSize + 16);
    Put16(out, kBindingRequest);
    Put16(out, 0);  // the length, set below
    Put32(out, kMagicCookie);
    out.insert(out.end(), id.begin(), id.end());
    if (options.change.address || options.change.port) {
        Put16(out, kChangeRequest);
        Put16(out, 4);
        Put32(out, (options.change.address ? kChangeAddressFlag : 0) |
                       (options.change.port ? kChangePortFlag : 0));
    }
    // The length counts FINGERPRINT before its CRC is taken.
    const size_t fingerprintBytes = options.fingerprint ? kAttributeHeadSize + 4 : 0;
    // Example: with a change and a fingerprint there are 28 bytes so far, plus 8, minus the
    // 20-byte header, giving 16.
    Set16(out, 2, static_cast<uint16_t>(out.size() + fingerprintBytes - kHeaderSize));
    if (options.fingerprint) {
        // Taken over every byte so far, the finished length field included, before the FINGERPRINT
        // attribute is appended.
        const uint32_t crc = FingerprintOf(out);
        Put16(out, kFingerprint);
        Put16(out, 4);
        Put32(out, crc);
    }
    return out;
}

uint32_t FingerprintOf(std::span<const uint8_t> bytes) {
    // Reflected CRC-32: start with all ones, take one table step per byte, and invert at the end.
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes)
        crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc ^ kFingerprintXor;
}

const char* AnswerErrorName(AnswerError error) {
    switch (error) {
        case AnswerError::None:
            return "None";
        case AnswerError::TooShort:
            return "TooShort";
        case AnswerError::NotStun:
            return "NotStun";
        case AnswerError::NotBinding:
            return "NotBinding";
        case AnswerError::NotAnswer:
            return "NotAnswer";
        case AnswerError::BadLength:
            return "BadLength";
        case AnswerError::BadCookie:
            return "BadCookie";
        case AnswerError::OtherTransaction:
            return "OtherTransaction";
        case AnswerError::AttributeOverrun:
            return "AttributeOverrun";
        case AnswerError::BadAddress:
            return "BadAddress";
        case AnswerError::BadErrorCode:
            return "BadErrorCode";
        case AnswerError::FingerprintNotLast:
            return "FingerprintNotLast";
        case AnswerError::BadFingerprint:
            return "BadFingerprint";
        case AnswerError::UnknownRequired:
            return "UnknownRequired";
        case AnswerError::NoMappedAddress:
            return "NoMappedAddress";
        case AnswerError::MappedNotIPv4:
            return "MappedNotIPv4";
        case AnswerError::NoErrorCode:
            return "NoErrorCode";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

ParsedAnswer ParseBindingAnswer(std::span<const uint8_t> datagram, const TransactionId& sent) {
    ParsedAnswer parsed = CheckHeader(datagram, sent);
    if (parsed.error != AnswerError::None)
        return parsed;
    // The fingerprint first: bytes that fail it are not an answer, whatever they say.
    if (ParsedAnswer bad = CheckFingerprint(datagram, parsed.answer.fingerprinted);
        bad.error != AnswerError::None)
        return bad;

    // This second walk can rely on the first: every attribute fits, and any FINGERPRINT is last
    // and valid.
    Slots slots;
    bool afterIntegrity = false;
    ParsedAnswer bad = WalkAttributes(datagram, [&](const Attribute& a) -> ParsedAnswer {
        if (a.type == kFingerprint)
            return {};
        if (afterIntegrity)
            return {};  // not covered by MESSAGE-INTEGRITY: RFC 8489 says to ignore it
        if (a.type == kMessageIntegrity || a.type == kMessageIntegritySha256) {
            afterIntegrity = true;
            return {};
        }
        return ReadAttribute(a, slots, parsed.answer);
    });
    if (bad.error != AnswerError::None)
        return bad;
    // CheckContent chooses between newer and older attributes and checks what the answer's class
    // needs.
    return CheckContent(std::move(parsed), slots);
}

std::optional<Endpoint> ExpectedSender(const ServerAddresses& server, Endpoint sentTo,
                                       ChangeRequest change) {
    // Address and port are swapped independently: with only change.port set, the address stays as
    // in sentTo.
    Endpoint expected = sentTo;
    if (change.address && !Swap(server.primary.address, server.alternate.address, expected.address))
        return std::nullopt;
    // Example: a primary port of 3478, an alternate of 3479, a sentTo port of 3478 and change.port
    // set give an expected port of 3479.
    if (change.port && !Swap(server.primary.port, server.alternate.port, expected.port))
        return std::nullopt;
    return expected;
}

bool IsExpectedSender(Endpoint sender, const ServerAddresses& server, Endpoint sentTo,
                      ChangeRequest change) {
    const std::optional<Endpoint> expected = ExpectedSender(server, sentTo, change);
    // The comparison covers both the four address octets and the port.
    return expected.has_value() && *expected == sender;
}

}  // namespace stun
