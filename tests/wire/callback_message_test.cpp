// The callback role's request and answer lines: exact bytes, what a reader of a half-arrived
// request says, and a table of requests that must be refused.
#include "wire/callback_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using callback::Answer;
using callback::Refusal;
using callback::Request;
using callback::RequestStatus;
using callback::TcpResult;

// Sixteen nonce bytes; kHex below spells the same bytes in lower-case hex, in the same order,
// which is the exact form BuildRequest must write into the line.
constexpr callback::Nonce kNonce = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const std::string kHex = "00112233445566778899aabbccddeeff";

TEST(CallbackRequest, IsOneLineAndReadsBack) {
    // Ports 1 and 65535 give the shortest and longest port fields, so the size checks below meet
    // kMinRequestSize and kMaxRequestSize on real lines and not only on a typical one like 8081.
    for (uint16_t port : {uint16_t{1}, uint16_t{8081}, uint16_t{65535}}) {
        SCOPED_TRACE(port);
        const Request request{port, kNonce};
        const std::string line = callback::BuildRequest(request);
        EXPECT_EQ(line, "LINKSURVEY-CALLBACK 1 " + std::to_string(port) + " " + kHex + "\n");
        EXPECT_GE(line.size(), callback::kMinRequestSize);
        EXPECT_LE(line.size(), callback::kMaxRequestSize);
        // Reading the built line back must give Complete with equal fields, so building and
        // parsing agree on every port tried.
        const auto parsed = callback::ParseRequest(line);
        ASSERT_EQ(parsed.status, RequestStatus::Complete);
        EXPECT_EQ(parsed.request, request);
    }
}

// A request as it arrives, byte by byte: incomplete until its line end, never malformed on the
// way.
TEST(CallbackRequest, EveryPrefixIsIncomplete) {
    // Port 65535 makes the longest valid line, so the most prefixes are tried; size runs from 0,
    // the empty input, up to one byte short, leaving out only the final line end.
    const std::string line = callback::BuildRequest({65535, kNonce});
    for (size_t size = 0; size < line.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(callback::ParseRequest(line.substr(0, size)).status, RequestStatus::Incomplete);
    }
}

struct BadRequest {
    const char* name;
    std::string bytes;
};

// GoogleTest prints a parameter through PrintTo, so a failing row shows its name rather than its
// raw bytes.
void PrintTo(const BadRequest& row, std::ostream* os) {
    *os << row.name;
}

class MalformedRequest : public testing::TestWithParam<BadRequest> {};

TEST_P(MalformedRequest, IsRefused) {
    EXPECT_EQ(callback::ParseRequest(GetParam().bytes).status, RequestStatus::Malformed);
}

// Every valid line begins with these bytes, so most rows below change only what follows them.
const std::string kHead = "LINKSURVEY-CALLBACK 1 ";

// The last group must give Malformed with no line end yet, unlike the prefixes above which stay
// Incomplete, so a reader cannot wait for bytes that could never form a request. The name lambda
// makes each row's name its test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedRequest,
    testing::Values(
        // The fields themselves.
        BadRequest{"PortZero", kHead + "0 " + kHex + "\n"},
        BadRequest{"PortTooLarge", kHead + "65536 " + kHex + "\n"},
        BadRequest{"PortLeadingZero", kHead + "08081 " + kHex + "\n"},
        BadRequest{"PortSigned", kHead + "+8081 " + kHex + "\n"},
        BadRequest{"PortMissing", kHead + kHex + "\n"},
        BadRequest{"NonceShort", kHead + "8081 " + kHex.substr(2) + "\n"},
        BadRequest{"NonceLong", kHead + "8081 " + kHex + "00\n"},
        BadRequest{"NonceUpperCase", kHead + "8081 00112233445566778899AABBCCDDEEFF\n"},
        BadRequest{"NonceNotHex", kHead + "8081 0011223344556677889900aabbccddgg\n"},
        BadRequest{"WrongVersion", "LINKSURVEY-CALLBACK 2 8081 " + kHex + "\n"},
        BadRequest{"WrongWord", "LINKSURVEY-CALLBACKS 1 8081 " + kHex + "\n"},
        BadRequest{"LowerCaseWord", "linksurvey-callback 1 8081 " + kHex + "\n"},
        // The layout.
        BadRequest{"TwoSpaces", kHead + "8081  " + kHex + "\n"},
        BadRequest{"Tab", kHead + "8081\t" + kHex + "\n"},
        BadRequest{"CrLf", kHead + "8081 " + kHex + "\r\n"},
        BadRequest{"TrailingSpace", kHead + "8081 " + kHex + " \n"},
        BadRequest{"BytesAfterTheLine", kHead + "8081 " + kHex + "\nX"},
        BadRequest{"TwoRequests", kHead + "8081 " + kHex + "\n" + kHead + "8082 " + kHex + "\n"},
        BadRequest{"EmptyLine", "\n"},
        // No field can name another address than the sender's.
        BadRequest{"AddressAndPort", kHead + "192.0.2.1:8081 " + kHex + "\n"},
        BadRequest{"AddressAfterNonce", kHead + "8081 " + kHex + " 192.0.2.1\n"},
        BadRequest{"AddressBeforePort", kHead + "192.0.2.1 8081 " + kHex + "\n"},
        BadRequest{"IPv6Address", kHead + "[2001:db8::1]:8081 " + kHex + "\n"},
        // Without a line end yet, but already impossible.
        BadRequest{"GarbageStart", "GET / HTTP/1.1\r\n"},
        BadRequest{"BinaryStart", std::string("\x16\x03\x01", 3)},
        BadRequest{"LetterInPort", kHead + "80a"}, BadRequest{"SixDigitPort", kHead + "123456"},
        BadRequest{"LongNonceSoFar", kHead + "8081 " + kHex + "0"},
        BadRequest{"LongestLineWithoutEnd", std::string(callback::kMaxRequestSize, '1')},
        BadRequest{"OversizedLine", kHead + std::string(4000, '1') + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three refusals carrying no TCP or UDP result, then each of the four TCP results with the UDP
// flag true and false: 3 + 4 × 2 = 11 answers.
TEST(CallbackAnswer, EveryAnswerReadsBackAndFitsTheBound) {
    std::vector<Answer> answers = {{Refusal::RateLimit}, {Refusal::Busy}, {Refusal::Port}};
    for (TcpResult tcp :
         {TcpResult::Connected, TcpResult::Refused, TcpResult::Timeout, TcpResult::Error}) {
        answers.push_back({Refusal::None, tcp, true});
        answers.push_back({Refusal::None, tcp, false});
    }
    for (const Answer& answer : answers) {
        const std::string line = callback::BuildAnswer(answer);
        SCOPED_TRACE(line);
        EXPECT_LE(line.size(), callback::kMaxAnswerSize);
        EXPECT_EQ(callback::ParseAnswer(line), answer);
        // The line written twice and the line without its final newline must both be refused, so
        // an answer is exactly one complete line.
        EXPECT_FALSE(callback::ParseAnswer(line + line).has_value());
        EXPECT_FALSE(callback::ParseAnswer(line.substr(0, line.size() - 1)).has_value());
    }
    // Exact bytes for one answer of each kind, success and refusal.
    EXPECT_EQ(callback::BuildAnswer({Refusal::None, TcpResult::Connected, true}),
              "LINKSURVEY-CALLBACK 1 tcp=connected udp=sent\n");
    EXPECT_EQ(callback::BuildAnswer({Refusal::RateLimit}),
              "LINKSURVEY-CALLBACK 1 refused=rate-limit\n");
}

// Each line is close to an answer: none of the fields, "refused=none" written out, tcp without
// udp, the two fields swapped, a CR before the line end, and version 2.
TEST(CallbackAnswer, OtherLinesAreNoAnswer) {
    for (const char* bytes :
         {"", "\n", "LINKSURVEY-CALLBACK 1 refused=none\n", "LINKSURVEY-CALLBACK 1 tcp=connected\n",
          "LINKSURVEY-CALLBACK 1 udp=sent tcp=connected\n",
          "LINKSURVEY-CALLBACK 1 tcp=connected udp=sent\r\n",
          "LINKSURVEY-CALLBACK 2 tcp=connected udp=sent\n"}) {
        EXPECT_FALSE(callback::ParseAnswer(bytes).has_value()) << bytes;
    }
}

}  // namespace
