// libFuzzer target for the STUN Binding answer reader, which reads datagrams from whoever sends
// to the test's socket. The transaction id expected is the datagram's own, so that the fuzzer
// gets past the header; a usable answer must then be exactly what the reader promises.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "wire/stun.h"

namespace {

using stun::AddressFamily;
using stun::AnswerError;

// Reads four bytes big-endian: bytes 01 02 03 04 give 0x01020304.
uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Bytes from 0x80 up pass because of the cast to unsigned char; only bytes below 0x20 and DEL are
// refused.
bool IsShowable(const std::string& text) {
    return text.size() <= stun::kMaxTextBytes && std::none_of(text.begin(), text.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
           });
}

void CheckUsableAnswer(std::span<const uint8_t> datagram, const stun::TransactionId& id,
                       const stun::BindingAnswer& a) {
    // The header's bytes 2 and 3 give the body length big-endian; bytes 0x00 0x0C give 12, so the
    // datagram must be kHeaderSize plus 12 bytes.
    const size_t length = size_t{datagram[2]} << 8 | datagram[3];
    Require(datagram.size() == stun::kHeaderSize + length, "the length is the rest");
    Require(length % 4 == 0, "the length is a multiple of 4");
    Require(Get32(datagram.data() + 4) == stun::kMagicCookie, "the cookie is there");
    // A success must carry an IPv4 mapped address and no error code; any other usable answer must
    // carry a code from 300 to 699.
    if (a.success) {
        Require(a.mapped.family == AddressFamily::IPv4, "a success maps to an IPv4 address");
        Require(a.errorCode == 0, "a success has no error code");
    } else {
        Require(a.errorCode >= 300 && a.errorCode <= 699, "an error code is 300..699");
    }
    Require(IsShowable(a.reason) && IsShowable(a.software), "texts are bounded and showable");

    // Flipping the top bit of the id's first byte gives an id that surely differs, which must be
    // refused as another transaction's.
    stun::TransactionId other = id;
    other[0] ^= 0x80;
    Require(stun::ParseBindingAnswer(datagram, other).error == AnswerError::OtherTransaction,
            "another transaction's answer is refused");

    // Four zero bytes keep the size a multiple of 4 but no longer match the header's length, so
    // only the length check can refuse it.
    std::vector<uint8_t> longer(datagram.begin(), datagram.end());
    longer.resize(longer.size() + 4);
    Require(stun::ParseBindingAnswer(longer, id).error == AnswerError::BadLength,
            "trailing bytes are refused");
    // Cutting 4 bytes is tried only when there is a body to cut; a bare header would fall below
    // the header size instead.
    if (datagram.size() > stun::kHeaderSize)
        Require(stun::ParseBindingAnswer(datagram.first(datagram.size() - 4), id).error ==
                    AnswerError::BadLength,
                "a cut answer is refused");
}

// The answer's own two server addresses, when they differ in both parts, swap into each other.
void CheckSenders(const stun::BindingAnswer& a) {
    // Only when both server addresses in the answer are IPv4 can they be used as the server's
    // primary and alternate.
    if (a.origin.family != AddressFamily::IPv4 || a.other.family != AddressFamily::IPv4)
        return;
    const stun::ServerAddresses server{a.origin.endpoint, a.other.endpoint};
    // With no change requested, the primary is the expected sender of an answer to a request sent
    // to the primary.
    Require(stun::IsExpectedSender(server.primary, server, server.primary, {}),
            "an unchanged request is answered from where it went");
    // The swap is checked only when address and port both differ and the alternate is neither the
    // zero address nor port 0; otherwise the two senders could not be told apart.
    const bool swappable = server.primary.address != server.alternate.address &&
                           server.primary.port != server.alternate.port &&
                           server.alternate.address != stun::Endpoint{}.address &&
                           server.alternate.port != 0;
    if (!swappable)
        return;
    Require(stun::ExpectedSender(server, server.primary, {true, true}) == server.alternate,
            "a change of both is answered from the alternate");
    Require(!stun::IsExpectedSender(server.primary, server, server.primary, {true, true}),
            "a change of both is not answered from the primary");
}

// A request built from the input's bytes is well formed, and is no answer.
void CheckRequest(const stun::TransactionId& id, uint8_t flags) {
    // Bit 0 and bit 1 of flags choose the two change flags and bit 2 the fingerprint: flags 5 asks
    // for the first change and a fingerprint.
    const stun::BindingRequestOptions options{{(flags & 1) != 0, (flags & 2) != 0},
                                              (flags & 4) != 0};
    const std::vector<uint8_t> request = stun::BuildBindingRequest(id, options);
    const size_t length = size_t{request[2]} << 8 | request[3];
    Require(request.size() == stun::kHeaderSize + length && length % 4 == 0,
            "the request's length is the rest, a multiple of 4");
    if (options.fingerprint) {
        const std::span<const uint8_t> bytes(request);
        // The last 4 bytes hold the FINGERPRINT's value, and the 8 bytes cut off are its attribute
        // header and value, which the CRC does not cover.
        Require(Get32(bytes.last(4).data()) == stun::FingerprintOf(bytes.first(bytes.size() - 8)),
                "the request's FINGERPRINT is its CRC");
    }
    Require(stun::ParseBindingAnswer(request, id).error == AnswerError::NotAnswer,
            "a request is not an answer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> datagram(data, size);
    // Copying bytes 8 on makes the expected id the datagram's own, so the reader gets past the id
    // check; shorter inputs keep an all-zero id.
    stun::TransactionId id{};
    if (size >= stun::kHeaderSize)
        std::copy_n(data + 8, id.size(), id.begin());
    const stun::ParsedAnswer parsed = stun::ParseBindingAnswer(datagram, id);
    // Holds both ways: a datagram of at least kHeaderSize bytes must fail, if at all, for a reason
    // other than TooShort.
    Require((parsed.error == AnswerError::TooShort) == (size < stun::kHeaderSize),
            "TooShort exactly when there is no header");
    if (parsed.error == AnswerError::None) {
        CheckUsableAnswer(datagram, id, parsed.answer);
        CheckSenders(parsed.answer);
    }
    // The input's first byte picks the request options, so every input also builds a request under
    // its own id.
    CheckRequest(id, size > 0 ? data[0] : 0);
    return 0;
}
