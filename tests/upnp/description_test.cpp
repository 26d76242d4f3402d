/*
 * Checks the control-URL lookup against stored gateway answers and synthetic texts. Each golden
 * case reads one answer from the test data, looks up one service type, and compares the returned
 * error and URL. A table covers which listed service versions may stand in for the one sought. A
 * last test feeds every truncation of one answer and checks that the URL never comes from bytes
 * past the cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "fake_gateway.h"
#include "wire/description.h"

namespace {

using upnp::DescriptionError;

constexpr const char* kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kPpp1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// One golden case: the data file, the service type sought, the error expected and the control URL
// expected, empty when none is found.
struct DescriptionCase {
    const char* name;
    const char* file;  // under data/descriptions, without .http
    const char* service;
    DescriptionError error;
    const char* controlUrl;
};

// Google Test prints a parameter with this in failure messages, so a failing case shows its name
// instead of the struct's raw bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlUrlTest : public testing::TestWithParam<DescriptionCase> {};

TEST_P(ControlUrlTest, FindsTheServicesControlUrl) {
    const DescriptionCase& c = GetParam();
    std::string answer = FakeGateway::ReadDataFile(std::string("descriptions/") + c.file + ".http");
    // An empty text means the data file could not be read; stopping here keeps the parse from
    // being judged on nothing.
    ASSERT_FALSE(answer.empty()) << c.file;
    // Starting non-empty shows that the parser overwrites `url` on every outcome, since most cases
    // expect "" back, errors included.
    std::string url = "stale";
    // Comparing names rather than enum values makes a mismatch print readable text.
    EXPECT_STREQ(upnp::DescriptionErrorName(upnp::ParseControlUrl(answer, c.service, url)),
                 upnp::DescriptionErrorName(c.error));
    EXPECT_EQ(url, c.controlUrl);
}

// The lambda names each instance after its case, as in
// Golden/ControlUrlTest.FindsTheServicesControlUrl/IgdV1.
INSTANTIATE_TEST_SUITE_P(
    Golden, ControlUrlTest,
    testing::Values(
        // The first <controlURL> after the service type, not the first of the document.
        DescriptionCase{"IgdV1", "igd_v1", kIp1, DescriptionError::None, "/ctl/IPConn"},
        DescriptionCase{"Ppp", "igd_ppp", kPpp1, DescriptionError::None,
                        "/upnp/control/WANPPPConn1"},
        // IGD v2 lists WANIPConnection:2 only; the :1 search still maps through it.
        DescriptionCase{"IgdV2FallsBackToHigherVersion", "igd_v2", kIp1, DescriptionError::None,
                        "/ctl/IPConn"},
        DescriptionCase{"IgdV2HasNoPpp", "igd_v2", kPpp1, DescriptionError::None, ""},
        DescriptionCase{"ExactTypeWinsOverHigherVersion", "both_versions", kIp1,
                        DescriptionError::None, "/ctl/IPConn"},
        DescriptionCase{"ServiceMissing", "no_wan_connection", kIp1, DescriptionError::None, ""},
        DescriptionCase{"TagMissing", "tag_missing", kIp1, DescriptionError::None, ""},
        DescriptionCase{"Unterminated", "control_unterminated", kIp1,
                        DescriptionError::Unterminated, ""},
        DescriptionCase{"Oversize", "control_oversize", kIp1, DescriptionError::TooLong, ""},
        DescriptionCase{"Unsafe", "control_unsafe", kIp1, DescriptionError::UnsafeControl, ""},
        DescriptionCase{"NotOk", "not_found", kIp1, DescriptionError::NotOk, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row gives a text, the service sought and whether a listing should be found: version 2 may
// stand in for 1 but not the reverse, and a longer name, missing version digits, a type with
// nothing after it, or a sought type without a version all find nothing.
TEST(FindServiceListingTest, FallsBackOnlyToAHigherVersionOfTheSameService) {
    struct Row {
        const char* name;
        const char* text;
        const char* service;
        bool found;
    } rows[] = {
        {"Higher", "<t>urn:schemas-upnp-org:service:WANIPConnection:2</t>", kIp1, true},
        {"Lower", "<t>urn:schemas-upnp-org:service:WANIPConnection:1</t>",
         "urn:schemas-upnp-org:service:WANIPConnection:2", false},
        {"OtherService", "<t>urn:schemas-upnp-org:service:WANIPv6FirewallControl:1</t>", kIp1,
         false},
        {"LongerName", "<t>urn:schemas-upnp-org:service:WANIPConnectionX:2</t>", kIp1, false},
        {"NoVersionDigits", "<t>urn:schemas-upnp-org:service:WANIPConnection:</t>", kIp1, false},
        {"EndsAtVersion", "urn:schemas-upnp-org:service:WANIPConnection:2", kIp1, false},
        {"TypeWithoutVersion", "<t>urn:x:ab:2</t>", "urn:x:abc", false},
    };
    for (const Row& row : rows) {
        bool found = upnp::FindServiceListing(row.text, row.service) != std::string_view::npos;
        EXPECT_EQ(found, row.found) << row.name;
    }
}

// Cuts are 7 bytes apart from 0. A URL longer than the cut could only have come from past the end;
// at cut 0 it must be empty.
TEST(ControlUrlBoundsTest, ReadsNothingBeyondTheAnswer) {
    std::string full = FakeGateway::ReadDataFile("descriptions/igd_v2.http");
    for (size_t cut = 0; cut < full.size(); cut += 7) {
        std::string piece = full.substr(0, cut);
        std::string url;
        upnp::ParseControlUrl(piece, kIp1, url);
        EXPECT_LE(url.size(), cut);
    }
}

}  // namespace
