#include <gtest/gtest.h>
#include "support/test_sockets.h"

#include <string>

#include "fake_gateway.h"
#include "wire/ssdp_reply.h"

namespace {

using upnp::ReplyError;

constexpr const char* kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kPpp1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";

struct ReplyCase {
    const char* file;  // under data/replies, without .txt
    ReplyError parse;
    // Expected fields when the parse succeeds.
    const char* address = "192.168.1.1";
    uint16_t port = 5000;
    const char* path = "/rootDesc.xml";
    const char* service = kIp1;
    // Verdict of the source check for a reply from 192.168.1.1 with that one gateway.
    ReplyError source = ReplyError::None;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.file;
}

class SearchReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(SearchReplyTest, ParsesTheGoldenReply) {
    const ReplyCase& c = GetParam();
    std::string bytes = FakeGateway::ReadDataFile(std::string("replies/") + c.file + ".txt");
    ASSERT_FALSE(bytes.empty()) << c.file;
    upnp::ParsedReply parsed = upnp::ParseSearchReply(bytes);
    // Comparing names rather than enum values makes a failure print readable error names; an error
    // row stops here, since its fields are unset.
    ASSERT_STREQ(upnp::ReplyErrorName(parsed.error), upnp::ReplyErrorName(c.parse));
    if (c.parse != ReplyError::None)
        return;

    const upnp::SearchReply& r = parsed.reply;
    EXPECT_EQ(r.address, c.address);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.service, c.service);
    // The description request is built from the parsed path and host: a bare GET with one Host
    // header and the closing empty line.
    EXPECT_EQ(r.request, "GET " + r.path + " HTTP/1.1\r\nHost: " + r.host + "\r\n\r\n");

    in_addr sender{};
    inet_pton(AF_INET, "192.168.1.1", &sender);
    EXPECT_STREQ(upnp::ReplyErrorName(upnp::CheckReplySource(r, sender.s_addr, {"192.168.1.1"})),
                 upnp::ReplyErrorName(c.source));
}

// A row that parses and is accepted from 192.168.1.1.
ReplyCase Usable(const char* file, const char* path = "/rootDesc.xml", uint16_t port = 5000,
                 const char* service = kIp1) {
    ReplyCase c{file, ReplyError::None};
    c.path = path;
    c.port = port;
    c.service = service;
    return c;
}

// A row that parses, but whose LOCATION address fails the source check with the given verdict.
ReplyCase Ignored(const char* file, ReplyError source, const char* address,
                  const char* path = "/rootDesc.xml") {
    ReplyCase c{file, ReplyError::None};
    c.path = path;
    c.source = source;
    c.address = address;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Golden, SearchReplyTest,
    testing::Values(Usable("igd_wanip"), Usable("igd_wanppp", "/rootDesc.xml", 5000, kPpp1),
                    Usable("header_names_lower", "/igd.xml", 1900),
                    Usable("header_names_mixed", "/description.xml", 49152),
                    Usable("location_no_space"),
                    // The ST header, not the tail of HOST:, names the service.
                    Usable("host_before_st"), ReplyCase{"host_only_no_st", ReplyError::NoSt},
                    ReplyCase{"status_lower_ok", ReplyError::NotOk},
                    ReplyCase{"root_device_only", ReplyError::NoWanService},
                    // One space is skipped; the second leaves "/192.168.1.1" as the address.
                    Ignored("location_two_spaces", ReplyError::NotGateway, "/192.168.1.1",
                            "/192.168.1.1:5000/rootDesc.xml"),
                    Ignored("location_host_name", ReplyError::NotGateway, "router.lan"),
                    Ignored("location_other_host", ReplyError::NotGateway, "192.168.1.7"),
                    ReplyCase{"location_no_port", ReplyError::NoPort},
                    ReplyCase{"location_bad_port", ReplyError::BadPort},
                    ReplyCase{"location_no_path", ReplyError::NoPath},
                    ReplyCase{"location_oversize", ReplyError::LocationTooLong},
                    ReplyCase{"address_oversize", ReplyError::AddressTooLong},
                    ReplyCase{"request_oversize", ReplyError::RequestTooLong},
                    ReplyCase{"st_oversize", ReplyError::StTooLong},
                    ReplyCase{"st_unsafe", ReplyError::UnsafeServiceType},
                    ReplyCase{"st_missing_crlf", ReplyError::StUnterminated},
                    ReplyCase{"location_missing_crlf", ReplyError::LocationUnterminated},
                    ReplyCase{"no_location", ReplyError::NoLocation},
                    ReplyCase{"nul_before_location", ReplyError::NoLocation}),
    [](const auto& info) { return std::string(info.param.file); });

TEST(SearchReplySourceTest, AcceptsOnlyTheLocationsGatewayAsSender) {
    // The sender must equal the LOCATION address, and that address must be a known gateway. A
    // reply from another known gateway is SenderMismatch, and a LOCATION outside the set is
    // NotGateway even from the matching sender.
    upnp::SearchReply reply;
    reply.address = "192.168.1.1";
    auto from = [](const char* dotted) {
        in_addr a{};
        inet_pton(AF_INET, dotted, &a);
        return a.s_addr;
    };
    std::set<std::string> gateways{"10.0.0.1", "192.168.1.1"};
    EXPECT_EQ(upnp::CheckReplySource(reply, from("192.168.1.1"), gateways), ReplyError::None);
    EXPECT_EQ(upnp::CheckReplySource(reply, from("10.0.0.1"), gateways),
              ReplyError::SenderMismatch);
    EXPECT_EQ(upnp::CheckReplySource(reply, from("192.168.1.1"), {"10.0.0.1"}),
              ReplyError::NotGateway);
}

TEST(SearchReplyBoundsTest, ReadsNothingBeyondTheDatagram) {
    // A reply cut right after the names: every search must stop at the view's end.
    std::string full = FakeGateway::ReadDataFile("replies/igd_wanip.txt");
    // Every prefix, from empty up to one byte short of the whole reply, is parsed.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        std::string piece = full.substr(0, cut);  // its own allocation: ASan sees overreads
        upnp::ParsedReply parsed = upnp::ParseSearchReply(piece);
        if (parsed.error == ReplyError::None) {
            // A cut that still parses cannot yield a location longer than the bytes it came from.
            EXPECT_LE(parsed.reply.location.size(), cut);
        }
    }
}

}  // namespace
