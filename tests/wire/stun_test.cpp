// The STUN Binding codec against golden datagrams (data/stun/README.md says what each is),
// answers broken one fault at a time, and the sender check of every RFC 5780 test.
#include "wire/stun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using stun::AddressFamily;
using stun::AnswerError;
using stun::ChangeRequest;
using stun::Endpoint;

// The built requests carry kId and the coturn and hand-made answer files answer it; the RFC 5769
// files answer kRfc5769Id, so their rows set that ID.
constexpr stun::TransactionId kId = {0x5a, 0x1c, 0x63, 0x0e, 0x97, 0x44,
                                     0xd2, 0xb8, 0x31, 0xf0, 0x0b, 0x7d};
constexpr stun::TransactionId kRfc5769Id = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                                            0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// The defaults of AnswerRow: the mapped address, the other address as the alternate and the origin
// as the primary. kServer pairs primary and alternate for the sender checks.
constexpr Endpoint kMapped{{203, 0, 113, 7}, 41002};
constexpr Endpoint kPrimary{{198, 51, 100, 10}, 3478};
constexpr Endpoint kAlternate{{198, 51, 100, 11}, 3479};
constexpr stun::ServerAddresses kServer{kPrimary, kAlternate};

// A file that cannot be opened reads as an empty vector, so every caller asserts the bytes are not
// empty before using them.
Bytes ReadGolden(const std::string& name) {
    std::ifstream file(std::string(WIRE_TEST_DATA) + "/stun/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Errors are compared by name, so a failing check prints both names instead of enum numbers.
std::string Text(AnswerError e) {
    return stun::AnswerErrorName(e);
}

// Golden requests.

struct RequestRow {
    const char* file;  // under requests/, without .bin
    // The binding_fingerprint row passes {}, so options ask for a FINGERPRINT by default and the
    // plain binding row turns it off.
    stun::BindingRequestOptions options;
};

void PrintTo(const RequestRow& row, std::ostream* os) {
    *os << row.file;
}

class BindingRequestBytes : public testing::TestWithParam<RequestRow> {};

TEST_P(BindingRequestBytes, AreTheGoldenFile) {
    const Bytes golden = ReadGolden(std::string("requests/") + GetParam().file + ".bin");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(stun::BuildBindingRequest(kId, GetParam().options), golden);
}

INSTANTIATE_TEST_SUITE_P(Golden, BindingRequestBytes,
                         testing::Values(RequestRow{"binding", {.fingerprint = false}},
                                         RequestRow{"binding_fingerprint", {}},
                                         RequestRow{"change_address_and_port",
                                                    {.change = {true, true}}},
                                         RequestRow{"change_port", {.change = {.port = true}}}),
                         [](const auto& info) { return std::string(info.param.file); });

// Golden answers.

struct AnswerRow {
    const char* file;  // under answers/, without .bin
    // The defaults describe coturn_primary, a success from the primary with coturn's SOFTWARE and
    // a FINGERPRINT; each row sets only what its own file differs in.
    stun::TransactionId id = kId;
    AnswerError error = AnswerError::None;
    bool success = true;
    AddressFamily mappedFamily = AddressFamily::IPv4;
    Endpoint mapped = kMapped;
    AddressFamily otherFamily = AddressFamily::IPv4;
    Endpoint other = kAlternate;
    AddressFamily originFamily = AddressFamily::IPv4;
    Endpoint origin = kPrimary;
    // Filled only for an error answer; a success keeps 0 and an empty reason.
    int errorCode = 0;
    const char* reason = "";
    const char* software = "Coturn-4.6.1 'Gorst'";
    bool fingerprinted = true;
};

void PrintTo(const AnswerRow& row, std::ostream* os) {
    *os << row.file;
}

// The family is always compared; the endpoint only when IPv4 is expected, so for None and IPv6
// rows only the family is checked.
void ExpectAddress(const stun::TransportAddress& read, AddressFamily family, Endpoint endpoint,
                   const char* what) {
    EXPECT_EQ(static_cast<int>(read.family), static_cast<int>(family)) << what;
    if (family == AddressFamily::IPv4) {
        EXPECT_TRUE(read.endpoint == endpoint) << what;
    }
}

class BindingAnswerGolden : public testing::TestWithParam<AnswerRow> {};

TEST_P(BindingAnswerGolden, ReadsAsExpected) {
    const AnswerRow& row = GetParam();
    const Bytes golden = ReadGolden(std::string("answers/") + row.file + ".bin");
    ASSERT_FALSE(golden.empty());
    // The expected transaction ID goes in with the bytes, so an answer to another transaction is
    // an error, not a success.
    const stun::ParsedAnswer parsed = stun::ParseBindingAnswer(golden, row.id);
    ASSERT_EQ(Text(parsed.error), Text(row.error));
    // Rows that expect an error stop here; a refused answer's fields are not checked.
    if (row.error != AnswerError::None)
        return;
    const stun::BindingAnswer& a = parsed.answer;
    EXPECT_EQ(a.success, row.success);
    ExpectAddress(a.mapped, row.mappedFamily, row.mapped, "mapped");
    ExpectAddress(a.other, row.otherFamily, row.other, "other");
    ExpectAddress(a.origin, row.originFamily, row.origin, "origin");
    EXPECT_EQ(a.errorCode, row.errorCode);
    EXPECT_EQ(a.reason, row.reason);
    EXPECT_EQ(a.software, row.software);
    EXPECT_EQ(a.fingerprinted, row.fingerprinted);

    // Only the answer to our own request counts.
    stun::TransactionId other = row.id;
    // Flipping one bit of the last byte leaves an ID that differs in a single bit, so the reader
    // must compare the ID through its last byte.
    other[11] ^= 0x01;
    EXPECT_EQ(Text(stun::ParseBindingAnswer(golden, other).error),
              Text(AnswerError::OtherTransaction));
}

constexpr AddressFamily kNone = AddressFamily::None;
constexpr AddressFamily kIPv6 = AddressFamily::IPv6;

// Rows for a refused file set only the error; the RFC 5769 IPv6 answer is refused because its
// mapped address is not IPv4. The error answer carries no addresses at all.
INSTANTIATE_TEST_SUITE_P(
    Golden, BindingAnswerGolden,
    testing::Values(
        AnswerRow{.file = "rfc5769_ipv4",
                  .id = kRfc5769Id,
                  .mapped = {{192, 0, 2, 1}, 32853},
                  .otherFamily = kNone,
                  .originFamily = kNone,
                  .software = "test vector"},
        AnswerRow{.file = "rfc5769_ipv6", .id = kRfc5769Id, .error = AnswerError::MappedNotIPv4},
        AnswerRow{.file = "coturn_primary"},
        AnswerRow{.file = "coturn_primary_no_fingerprint", .fingerprinted = false},
        AnswerRow{
            .file = "coturn_change_address_and_port", .other = kPrimary, .origin = kAlternate},
        AnswerRow{.file = "error_420_change_request",
                  .success = false,
                  .mappedFamily = kNone,
                  .otherFamily = kNone,
                  .originFamily = kNone,
                  .errorCode = 420,
                  .reason = "Unknown Attribute"},
        // MAPPED-ADDRESS, SOURCE-ADDRESS and CHANGED-ADDRESS stand in for the newer three.
        AnswerRow{.file = "rfc3489_attributes", .software = "", .fingerprinted = false},
        AnswerRow{.file = "integrity_then_unknown",
                  .otherFamily = kNone,
                  .originFamily = kNone,
                  .software = ""},
        AnswerRow{.file = "ipv6_other_address",
                  .otherFamily = kIPv6,
                  .originFamily = kIPv6,
                  .software = ""},
        AnswerRow{.file = "duplicates_padding",
                  .otherFamily = kNone,
                  .originFamily = kNone,
                  .software = "x",
                  .fingerprinted = false}),
    [](const auto& info) { return std::string(info.param.file); });

// Answers broken one way each. Offsets are those of the golden files: in
// coturn_primary_no_fingerprint XOR-MAPPED-ADDRESS starts at 20, MAPPED-ADDRESS at 32,
// SOFTWARE at 68; in error_420_change_request ERROR-CODE starts at 20.

void Put(Bytes& b, size_t at, std::initializer_list<uint8_t> bytes) {
    // b.at throws std::out_of_range on an offset past the end, so a wrong offset fails the test
    // instead of writing beyond the vector.
    for (uint8_t v : bytes)
        b.at(at++) = v;
}

// The message length sits in header bytes 2 and 3, high byte first; callers pass b.size() - 20 so
// it covers everything after the 20-byte header.
void SetLength(Bytes& b, size_t length) {
    Put(b, 2, {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
}

// After a change to a file with a FINGERPRINT, so that the change itself is what is read.
// `at` is where the FINGERPRINT attribute starts; by default it is the last.
void Refingerprint(Bytes& b, size_t at = 0) {
    // No attribute can start at 0, inside the header, so 0 serves as "the last 8 bytes", the
    // 4-byte head and 4-byte value of a FINGERPRINT.
    if (at == 0)
        at = b.size() - 8;
    // The CRC covers every byte before the FINGERPRINT, the header and its length included, so it
    // is taken after any SetLength.
    const uint32_t crc = stun::FingerprintOf(std::span(b).first(at));
    // The CRC is written as the attribute's value, 4 bytes past its start, high byte first.
    Put(b, at + 4,
        {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
         static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
}

// breakIt edits a golden answer in place; attribute is the type the reader must blame, 0 where the
// error belongs to no attribute.
struct BrokenRow {
    const char* name;
    const char* file;
    std::function<void(Bytes&)> breakIt;
    AnswerError error;
    uint16_t attribute = 0;
};

void PrintTo(const BrokenRow& row, std::ostream* os) {
    *os << row.name;
}

// kPlain has no FINGERPRINT, so edits to it need no new CRC; kSigned has one, and kError is the
// error answer whose ERROR-CODE starts at 20.
constexpr const char* kPlain = "coturn_primary_no_fingerprint";
constexpr const char* kSigned = "coturn_primary";
constexpr const char* kError = "error_420_change_request";

class BrokenAnswer : public testing::TestWithParam<BrokenRow> {};

TEST_P(BrokenAnswer, IsRefused) {
    const BrokenRow& row = GetParam();
    // Each run reads its own copy, so one row's edits never reach another.
    Bytes bytes = ReadGolden(std::string("answers/") + row.file + ".bin");
    ASSERT_FALSE(bytes.empty());
    row.breakIt(bytes);
    const stun::ParsedAnswer parsed = stun::ParseBindingAnswer(bytes, kId);
    EXPECT_EQ(Text(parsed.error), Text(row.error));
    // The blamed attribute is checked too, so the right error on the wrong attribute still fails.
    EXPECT_EQ(parsed.attribute, row.attribute);
}

// For the one-line faults: 19 bytes is one short of the header; 0x40 sets one of the two top bits
// that must be zero; bytes 4 to 7 hold the magic cookie; LengthNotFour claims two bytes fewer than
// the body, no multiple of 4; TrailingBytes and DatagramCut leave the datagram 4 bytes longer or
// shorter than its length says; bytes 25 and 37 are the family bytes of the attributes at 20 and
// 32.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenAnswer,
    testing::Values(
        BrokenRow{"HeaderCut", kPlain, [](Bytes& b) { b.resize(19); }, AnswerError::TooShort},
        BrokenRow{"TopBitSet", kPlain, [](Bytes& b) { b[0] |= 0x40; }, AnswerError::NotStun},
        BrokenRow{"CookieOff", kPlain, [](Bytes& b) { b[7] ^= 0x01; }, AnswerError::BadCookie},
        BrokenRow{"RFC3489Header", kPlain,
                  [](Bytes& b) {
                      // Zero cookie bytes are the RFC 3489 layout, where bytes 4 to 7 begin a
                      // 16-byte transaction ID.
                      Put(b, 4, {0, 0, 0, 0});
                  },
                  AnswerError::BadCookie},
        BrokenRow{"LengthNotFour", kPlain, [](Bytes& b) { SetLength(b, b.size() - 22); },
                  AnswerError::BadLength},
        BrokenRow{"TrailingBytes", kPlain, [](Bytes& b) { b.resize(b.size() + 4); },
                  AnswerError::BadLength},
        BrokenRow{"DatagramCut", kPlain, [](Bytes& b) { b.resize(b.size() - 4); },
                  AnswerError::BadLength},
        // SOFTWARE of 5 bytes and no padding: the message's length is no multiple of 4.
        BrokenRow{"PaddingLeftOut", kPlain,
                  [](Bytes& b) {
                      // Keeps the SOFTWARE head at 68 and 5 value bytes, 77 bytes in all, then
                      // sets the length to 77 - 20 = 57.
                      b.resize(68 + 4 + 5);
                      Put(b, 70, {0, 5});
                      SetLength(b, b.size() - 20);
                  },
                  AnswerError::BadLength},
        BrokenRow{"AllocateSuccess", kPlain,
                  [](Bytes& b) {
                      // Bytes 0 and 1 are the message type; this row and the next three give types
                      // the reader must refuse, as their names say.
                      Put(b, 0, {0x01, 0x03});
                  },
                  AnswerError::NotBinding},
        BrokenRow{"OurOwnRequest", kPlain,
                  [](Bytes& b) {
                      Put(b, 0, {0x00, 0x01});
                  },
                  AnswerError::NotAnswer},
        BrokenRow{"Indication", kPlain,
                  [](Bytes& b) {
                      Put(b, 0, {0x00, 0x11});
                  },
                  AnswerError::NotAnswer},
        BrokenRow{"SoftwarePastTheEnd", kPlain,
                  [](Bytes& b) {
                      // SOFTWARE's length is at 70; 21 value bytes from 72, padded to 24, run past
                      // the end of the message.
                      Put(b, 70, {0, 21});
                  },
                  AnswerError::AttributeOverrun, 0x8022},
        BrokenRow{"LengthPastTheEnd", kPlain,
                  [](Bytes& b) {
                      // Bytes 22 and 23 are the XOR-MAPPED-ADDRESS length; 0xfff0 reaches far past
                      // this datagram.
                      Put(b, 22, {0xff, 0xf0});
                  },
                  AnswerError::AttributeOverrun, 0x0020},
        BrokenRow{"AttributeHeadAtTheEnd", kPlain,
                  [](Bytes& b) {
                      Put(b, 68, {0x80, 0x22, 0x00, 0x10});  // SOFTWARE 16 bytes, then 4 left
                      Put(b, 88, {0x80, 0x22, 0x00, 0x04});  // whose value would be past the end
                  },
                  AnswerError::AttributeOverrun, 0x8022},
        BrokenRow{"UnknownFamily", kPlain, [](Bytes& b) { b[25] = 0x03; }, AnswerError::BadAddress,
                  0x0020},
        BrokenRow{"IPv6FamilyIPv4Length", kPlain, [](Bytes& b) { b[37] = 0x02; },
                  AnswerError::BadAddress, 0x0001},
        BrokenRow{"ErrorClassSeven", kError,
                  [](Bytes& b) {
                      // In ERROR-CODE, byte 26 holds the class and 27 the number; 7 is outside the
                      // 3 to 6 of codes 300 to 699. The CRC is redone so the code, not the
                      // FINGERPRINT, is what fails.
                      b[26] = 0x07;
                      Refingerprint(b);
                  },
                  AnswerError::BadErrorCode, 0x0009},
        BrokenRow{"ErrorNumber100", kError,
                  [](Bytes& b) {
                      // The number part of a code runs 0 to 99, so 100 is refused.
                      b[27] = 100;
                      Refingerprint(b);
                  },
                  AnswerError::BadErrorCode, 0x0009},
        BrokenRow{"ErrorWithoutCode", kPlain,
                  [](Bytes& b) {
                      // Gives the error-answer type to a success that has no ERROR-CODE; the
                      // reader still blames type 0x0009.
                      Put(b, 0, {0x01, 0x11});
                  },
                  AnswerError::NoErrorCode, 0x0009},
        BrokenRow{"SoftwareChanged", kSigned, [](Bytes& b) { b[72] ^= 0x20; },
                  AnswerError::BadFingerprint, 0x8028},
        BrokenRow{"FingerprintOfAnotherLength", kSigned,
                  [](Bytes& b) {
                      // After 4 bytes are added, the old FINGERPRINT starts 12 bytes from the end
                      // and its length field 10 from the end; setting it to 8 takes the new zero
                      // bytes as its value.
                      b.resize(b.size() + 4);
                      Put(b, b.size() - 10, {0x00, 0x08});
                      SetLength(b, b.size() - 20);
                  },
                  AnswerError::BadFingerprint, 0x8028},
        BrokenRow{"AttributeAfterFingerprint", kSigned,
                  [](Bytes& b) {
                      // Where FINGERPRINT started before the append; the CRC is redone there after
                      // the new length, so it is correct and only its place is wrong.
                      const size_t fingerprint = b.size() - 8;
                      b.insert(b.end(), {0x80, 0x22, 0x00, 0x01, 'x', 0, 0, 0});
                      SetLength(b, b.size() - 20);
                      Refingerprint(b, fingerprint);
                  },
                  AnswerError::FingerprintNotLast, 0x8028},
        BrokenRow{"UnknownRequired", kPlain,
                  [](Bytes& b) {
                      // A type below 0x8000 must be understood; 0x0030 replaces MAPPED-ADDRESS's
                      // type, so the reader refuses and names it.
                      Put(b, 32, {0x00, 0x30});
                  },
                  AnswerError::UnknownRequired, 0x0030},
        BrokenRow{"TurnAttributeInBinding", kPlain,
                  [](Bytes& b) {
                      // A type the name marks as TURN's counts as unknown in a Binding answer.
                      Put(b, 32, {0x00, 0x16});
                  },
                  AnswerError::UnknownRequired, 0x0016},
        // Both mapped addresses made comprehension-optional ones this reader does not know.
        BrokenRow{"NoMappedAddress", kPlain,
                  [](Bytes& b) {
                      // Types from 0x8000 up are skipped when unknown, so both addresses are
                      // passed over and none is left.
                      Put(b, 20, {0x80, 0x30});
                      Put(b, 32, {0x80, 0x31});
                  },
                  AnswerError::NoMappedAddress}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadText, CutsOnACharacterAndHidesControls) {
    // An error answer whose reason is 800 bytes of two-byte characters and starts with CR LF.
    Bytes b = ReadGolden("answers/error_420_change_request.bin");
    ASSERT_FALSE(b.empty());
    // CR LF plus 399 two-byte characters: 2 + 399 × 2 = 800 bytes.
    Bytes reason = {'\r', '\n'};
    while (reason.size() < 800)
        reason.insert(reason.end(), {0xC3, 0xA9});  // é
    // Keeps the header and ERROR-CODE's first 8 bytes (head, reserved bytes, class, number) and
    // drops the rest, FINGERPRINT included, so no CRC needs redoing.
    b.resize(28);
    // ERROR-CODE's length is the 4 code bytes plus the reason: 4 + 800 = 804.
    Put(b, 22,
        {static_cast<uint8_t>((4 + reason.size()) >> 8), static_cast<uint8_t>(4 + reason.size())});
    b.insert(b.end(), reason.begin(), reason.end());
    SetLength(b, b.size() - 20);

    const stun::ParsedAnswer parsed = stun::ParseBindingAnswer(b, kId);
    ASSERT_EQ(Text(parsed.error), Text(AnswerError::None));
    const std::string& text = parsed.answer.reason;
    EXPECT_EQ(text.substr(0, 4), "??\xC3\xA9");
    EXPECT_EQ(text.size(), stun::kMaxTextBytes - 1);  // 763 would split the last character
    EXPECT_EQ(text.substr(text.size() - 2), "\xC3\xA9");
}

// Who may answer each test of RFC 5780, given where the request went and what it asked.

struct SenderRow {
    // expected is the one endpoint an answer may come from, std::nullopt when none may; server
    // defaults to kServer.
    const char* name;
    Endpoint sentTo;
    ChangeRequest change;
    std::optional<Endpoint> expected;
    stun::ServerAddresses server = kServer;
};

void PrintTo(const SenderRow& row, std::ostream* os) {
    *os << row.name;
}

class AnswerSender : public testing::TestWithParam<SenderRow> {};

TEST_P(AnswerSender, IsTheExpectedOneOnly) {
    const SenderRow& row = GetParam();
    const std::optional<Endpoint> expected =
        stun::ExpectedSender(row.server, row.sentTo, row.change);
    // ExpectedSender and IsExpectedSender must agree on whether any sender exists.
    ASSERT_EQ(expected.has_value(), row.expected.has_value());
    // Every address and port of the server, and the request's own destination.
    for (const auto& address : {kPrimary.address, kAlternate.address, row.sentTo.address}) {
        for (uint16_t port : {kPrimary.port, kAlternate.port, row.sentTo.port}) {
            const Endpoint sender{address, port};
            EXPECT_EQ(stun::IsExpectedSender(sender, row.server, row.sentTo, row.change),
                      row.expected.has_value() && sender == *row.expected)
                << int(address[3]) << ":" << port;
        }
    }
}

constexpr Endpoint kAlternateAddressPrimaryPort{kAlternate.address, kPrimary.port};
constexpr Endpoint kPrimaryAddressAlternatePort{kPrimary.address, kAlternate.port};
// An address that is neither of the server's, to ask a change of a server not in kServer.
constexpr Endpoint kElsewhere{{192, 0, 2, 50}, 3478};

INSTANTIATE_TEST_SUITE_P(
    Rfc5780, AnswerSender,
    testing::Values(
        SenderRow{"MappingTestOne", kPrimary, {}, kPrimary},
        SenderRow{"MappingTestTwo", kAlternateAddressPrimaryPort, {}, kAlternateAddressPrimaryPort},
        SenderRow{"MappingTestThree", kAlternate, {}, kAlternate},
        SenderRow{"FilteringTestTwo", kPrimary, {true, true}, kAlternate},
        SenderRow{"FilteringTestThree", kPrimary, {.port = true}, kPrimaryAddressAlternatePort},
        SenderRow{"ChangeAddressOnly", kPrimary, {.address = true}, kAlternateAddressPrimaryPort},
        SenderRow{"ChangeBothFromAlternate", kAlternate, {true, true}, kPrimary},
        SenderRow{"ChangeAskedElsewhere", kElsewhere, {true, true}, std::nullopt},
        SenderRow{"NoAlternateKnown", kPrimary, {true, true}, std::nullopt, {kPrimary, Endpoint{}}},
        SenderRow{"AlternateOnSameAddress",
                  kPrimary,
                  {.address = true},
                  std::nullopt,
                  {kPrimary, kPrimaryAddressAlternatePort}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
