/*
 * Pins down ParseHttpHead on byte strings that hold a request head, with a size limit of 256. Each
 * table row fixes the status the parser must report. Only for Complete heads does it go on to
 * check the method, keep-alive, and whether a body follows. A separate test shows that the
 * reported length ends at the first head's blank line, so pipelined requests can be parsed one
 * after another from the remaining bytes.
 */
#include "server/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace server {
namespace {

// method, keepAlive and hasBody matter only for Complete rows; the other rows leave them at their
// defaults.
struct HeadCase {
    const char* name;
    std::string bytes;
    HeadStatus status;
    const char* method = "";
    bool keepAlive = false;
    bool hasBody = false;
};

void PrintTo(const HeadCase& row, std::ostream* os) {
    *os << row.name;
}

class HttpHeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(HttpHeadTest, Parses) {
    const HeadCase& c = GetParam();
    // With a limit of 256, the 300-byte kLong makes both Oversize rows TooLarge, whether or not
    // their blank line arrived.
    HttpHead head = ParseHttpHead(c.bytes, 256);
    ASSERT_EQ(head.status, c.status);
    // Fields of a non-Complete head are not meaningful, so they are not compared.
    if (c.status != HeadStatus::Complete)
        return;
    EXPECT_EQ(head.method, c.method);
    EXPECT_EQ(head.keepAlive, c.keepAlive);
    EXPECT_EQ(head.hasBody, c.hasBody);
}

const std::string kLong(300, 'a');

// Keep-alive follows the version: HTTP/1.1 defaults to on and 1.0 to off unless Connection says
// Keep-Alive, and a close token anywhere in the Connection list turns it off. Content-Length 000
// means no body, while chunked encoding means a body. Bare line feeds are accepted as line ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpHeadTest,
    testing::Values(
        HeadCase{"CurlGet", "GET / HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n",
                 HeadStatus::Complete, "GET", true},
        HeadCase{"BareLineFeeds", "GET / HTTP/1.1\nHost: x\n\n", HeadStatus::Complete, "GET", true},
        HeadCase{"Http10ClosesByDefault", "GET / HTTP/1.0\r\n\r\n", HeadStatus::Complete, "GET",
                 false},
        HeadCase{"Http10KeepAlive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
                 HeadStatus::Complete, "GET", true},
        HeadCase{"ConnectionClose", "GET / HTTP/1.1\r\nConnection: foo, close\r\n\r\n",
                 HeadStatus::Complete, "GET", false},
        HeadCase{"PostWithBody", "POST /service HTTP/1.1\r\nContent-Length: 68\r\n\r\n",
                 HeadStatus::Complete, "POST", true, true},
        HeadCase{"ZeroLengthBody", "PUT / HTTP/1.1\r\nContent-Length: 000\r\n\r\n",
                 HeadStatus::Complete, "PUT", true, false},
        HeadCase{"Chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                 HeadStatus::Complete, "POST", true, true},
        HeadCase{"NoBlankLineYet", "GET / HTTP/1.1\r\nHost: x\r\n", HeadStatus::Incomplete},
        HeadCase{"Empty", "", HeadStatus::Incomplete},
        HeadCase{"TwoWordRequestLine", "GET /\r\n\r\n", HeadStatus::Malformed},
        HeadCase{"UnknownVersion", "GET / HTTP/2.0\r\n\r\n", HeadStatus::Malformed},
        HeadCase{"SpaceInTarget", "GET /a b HTTP/1.1\r\n\r\n", HeadStatus::Malformed},
        HeadCase{"HeaderWithoutColon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", HeadStatus::Malformed},
        HeadCase{"FoldedHeader", "GET / HTTP/1.1\r\nA: b\r\n  c\r\n\r\n", HeadStatus::Malformed},
        HeadCase{"ControlByteInValue", std::string("GET / HTTP/1.1\r\nA: \x01\r\n\r\n"),
                 HeadStatus::Malformed},
        HeadCase{"BadContentLength", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
                 HeadStatus::Malformed},
        HeadCase{"BlankLineFirst", "\r\n\r\n", HeadStatus::Malformed},
        HeadCase{"BinaryGarbage", std::string("\x16\x03\x01\x00\xa5\n\n", 7),
                 HeadStatus::Malformed},
        HeadCase{"OversizeUnfinished", "GET /" + kLong, HeadStatus::TooLarge},
        HeadCase{"OversizeFinished", "GET / HTTP/1.1\r\nX: " + kLong + "\r\n\r\n",
                 HeadStatus::TooLarge}),
    [](const testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

// first.length covers the first head up to and including its blank line, so the substring from
// that offset starts exactly at the second request.
TEST(HttpHead, LengthCoversOnlyTheFirstOfPipelinedRequests) {
    std::string two = "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
    HttpHead first = ParseHttpHead(two, 1024);
    ASSERT_EQ(first.status, HeadStatus::Complete);
    EXPECT_EQ(first.target, "/a");
    HttpHead second = ParseHttpHead(std::string_view(two).substr(first.length), 1024);
    ASSERT_EQ(second.status, HeadStatus::Complete);
    EXPECT_EQ(second.target, "/b");
}

}  // namespace
}  // namespace server
