#include "diagnosis/report_json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using diagnosis::Findings;
using diagnosis::NatBehaviour;

// The golden report `name`; with LINKSURVEY_WRITE_GOLDEN set, `produced` is written there
// first, for a deliberate change of the layout.
std::string Golden(const std::string& name, const std::string& produced) {
    const std::string path = std::string(LINKSURVEY_REPORT_GOLDEN) + "/" + name;
    if (std::getenv("LINKSURVEY_WRITE_GOLDEN") != nullptr)
        std::ofstream(path, std::ios::binary) << produced;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The schema is a promise to support desks' scripts: a change to the layout or a key shows
// here first, and goes with a new version number and a line in docs/report.md.
TEST(ReportJson, KeepsTheDocumentedLayout) {
    Findings open;
    open.log = {"开始检查用户网络环境......网络连接正常", "网络类型：局域网"};
    open.checks = {{"network", 1, true}, {"upnp", 8, true}, {"tracker_udp", 3, true}};
    open.connected = open.stunReached = open.relayReached = true;
    open.nat.mapping = NatBehaviour::EndpointIndependent;
    open.nat.filtering = NatBehaviour::AddressAndPortDependent;
    open.nat.mappedAddress = diagnosis::Endpoint{"198.51.100.20", 40123};
    open.nat.upnpExternalAddress = "198.51.100.20";
    open.nat.layers = 1;
    open.nat.hairpinning = false;
    open.reachable = {20009, true, true};
    open.servers.statusRead = true;
    open.servers.roles = {{"home", true}, {"stun", true}, {"callback", true}};
    const std::string openJson = diagnosis::ReportJson(open);
    EXPECT_EQ(openJson, Golden("open.json", openJson));

    Findings offline;
    offline.log = {"开始检查用户网络环境......连接到网络失败"};
    offline.checks = {{"network", -1, false}};
    const std::string offlineJson = diagnosis::ReportJson(offline);
    EXPECT_EQ(offlineJson, Golden("offline.json", offlineJson));
}

TEST(ReportJson, StringsAreEscapedAndAlwaysUtf8) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"quote \" and \\ back", "\"quote \\\" and \\\\ back\""},
        {"line\nend\ttab\r", "\"line\\nend\\ttab\\r\""},
        {std::string("nul\0bell\x07"
                     "del\x7f",
                     13),
         "\"nul\\u0000bell\\u0007del\\u007f\""},
        {"网络连接正常", "\"网络连接正常\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},          // four bytes
        {"cut \xE7\xBD", "\"cut \\ufffd\\ufffd\""},            // a sequence cut short
        {"\xC0\xAF overlong", "\"\\ufffd\\ufffd overlong\""},  // overlong '/'
        {"\xED\xA0\x80 surrogate", "\"\\ufffd\\ufffd\\ufffd surrogate\""},
        {"\xFF", "\"\\ufffd\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diagnosis::JsonString(c.text), c.json) << c.json;
}

}  // namespace
