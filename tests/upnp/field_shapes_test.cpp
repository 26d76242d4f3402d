// Gateways as they answer in the field. The files under data/field are written in the shapes
// common router firmwares and the device architecture give their SSDP replies, descriptions
// and SOAP answers; each row says what the check makes of one, and its comment whether that
// is right.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_gateway.h"
#include "support/recording_clock.h"
#include "tester_fixture.h"
#include "wire/description.h"
#include "wire/http_answer.h"
#include "wire/soap_request.h"
#include "wire/ssdp_reply.h"

namespace {

using upnp::DescriptionError;
using upnp::ReplyError;
using Answer = FakeGateway::Answer;
using Request = FakeGateway::Request;
using Kinds = std::vector<std::string>;

constexpr const char* kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kPpp1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";

std::string Field(const std::string& file) {
    std::string bytes = FakeGateway::ReadDataFile("field/" + file);
    EXPECT_FALSE(bytes.empty()) << file;
    return bytes;
}

// ---- SSDP replies ----

struct ReplyRow {
    const char* file;  // under field/replies
    ReplyError error;
    const char* address = "";
    uint16_t port = 0;
    const char* path = "";
    const char* service = kIp1;
};

TEST(FieldReplyTest, ParsesRepliesWithTheirHeadersInAnyOrderAndCase) {
    const ReplyRow rows[] = {
        // Right: extra headers, an empty EXT:, a path holding colons, the PPP type.
        {"dsl_modem_ppp", ReplyError::None, "192.168.1.254", 5678,
         "/desc/uuid:00000000-0000-4000-8000-000000000101/igd.xml", kPpp1},
        // Right: lower-case names, LOCATION first and ST last.
        {"lower_case_location_first", ReplyError::None, "192.168.0.1", 1900, "/igd.xml"},
        // Right: SECURELOCATION.UPNP.ORG before it does not pass for LOCATION.
        {"uda2_secure_location", ReplyError::None, "192.168.1.1", 49152, "/rootDesc.xml"},
        // Right: an IGD v2 device answers a :1 search with the :1 type.
        {"igd2_answers_v1_search", ReplyError::None, "10.0.0.1", 5000, "/rootDesc.xml"},
        // Wrong for the user, kept on purpose: a device that answers with its own :2 type is
        // passed over, since a usable reply must name one of the two :1 types searched for.
        {"igd2_answers_own_version", ReplyError::NoWanService},
    };
    for (const ReplyRow& row : rows) {
        SCOPED_TRACE(row.file);
        const upnp::ParsedReply parsed =
            upnp::ParseSearchReply(Field(std::string("replies/") + row.file + ".txt"));
        ASSERT_STREQ(upnp::ReplyErrorName(parsed.error), upnp::ReplyErrorName(row.error));
        if (row.error != ReplyError::None)
            continue;
        EXPECT_EQ(parsed.reply.address, row.address);
        EXPECT_EQ(parsed.reply.port, row.port);
        EXPECT_EQ(parsed.reply.path, row.path);
        EXPECT_EQ(parsed.reply.service, row.service);
    }
}

// ---- Descriptions, through the readers in the order the tester uses them ----

struct ReadDescription {
    DescriptionError error;
    std::string target;  // what the SOAP POSTs' request line names
};

ReadDescription ReadAsTheTester(const std::string& answer, const char* service, const char* host,
                                const char* path) {
    const std::string text = upnp::JoinChunks(answer);
    std::string url;
    ReadDescription read{upnp::ParseControlUrl(text, service, url), {}};
    read.target = upnp::ControlRequestTarget(text, url, host, path);
    return read;
}

struct DescriptionRow {
    const char* name;
    const char* file;  // under field/descriptions
    const char* service;
    const char* target;
    // The LOCATION the description was fetched from.
    const char* host = "192.168.1.1:1900";
    const char* path = "/rootDesc.xml";
    DescriptionError error = DescriptionError::None;
};

void PrintTo(const DescriptionRow& row, std::ostream* os) {
    *os << row.name;
}

class FieldDescriptionTest : public testing::TestWithParam<DescriptionRow> {};

TEST_P(FieldDescriptionTest, GivesTheRequestTarget) {
    const DescriptionRow& row = GetParam();
    const ReadDescription read = ReadAsTheTester(
        Field(std::string("descriptions/") + row.file + ".http"), row.service, row.host, row.path);
    EXPECT_STREQ(upnp::DescriptionErrorName(read.error), upnp::DescriptionErrorName(row.error));
    EXPECT_EQ(read.target, row.target);
}

DescriptionRow At(DescriptionRow row, const char* host, const char* path) {
    row.host = host;
    row.path = path;
    return row;
}

INSTANTIATE_TEST_SUITE_P(
    Field, FieldDescriptionTest,
    testing::Values(
        // Right: the search is textual, so a BOM, CRLF, indentation, comments and prefixed
        // extension elements change nothing.
        DescriptionRow{"PrettyBomComments", "pretty_bom_comments", kIp1,
                       "/upnp/control/WANIPConn1"},
        DescriptionRow{"TabsLineFeeds", "tabs_lf_no_length", kIp1, "/upnp/control/WANIPConnection"},
        // Right since the mend: an absolute URL at the LOCATION's host and port is sent as its
        // path; an embedded server matches the request line's path, not a whole URL.
        At({"AbsoluteControlUrl", "urlbase_absolute_control", kIp1, "/ctl/IPConn"},
           "192.168.1.1:49152", "/rootDesc.xml"),
        // Kept, though such a device may well refuse it: an absolute URL of another port
        // stays whole, since the POSTs go to the LOCATION's address and port by design.
        At({"AbsoluteControlUrlOtherPort", "urlbase_absolute_control", kIp1,
            "http://192.168.1.1:49152/ctl/IPConn"},
           "192.168.1.1:5000", "/rootDesc.xml"),
        // Right since the mend: a relative URL without a leading slash is resolved against
        // URLBase, else against the description's own path, as the device architecture says;
        // sent as it was, it made no valid request line.
        At({"RelativeNoSlashUrlBase", "urlbase_relative_no_slash", kIp1,
            "/upnp/control/WANIPConn1"},
           "192.168.1.254:5678", "/desc/uuid:00000000-0000-4000-8000-000000000101/igd.xml"),
        At({"RelativeNoSlashDescriptionPath", "relative_no_slash_no_urlbase", kIp1,
            "/upnp/control/WANIPConn1"},
           "192.168.1.1:80", "/upnp/IGD.xml"),
        // Right: an absolute path is used as it is, whatever URLBase says.
        DescriptionRow{"RelativeSlashUrlBase", "urlbase_relative_slash", kIp1, "/ipc"},
        // Right: a DSL modem lists PPP and IP in separate connection devices; each reply's
        // type finds its own service.
        DescriptionRow{"DslPppAndIpPpp", "dsl_ppp_and_ip", kPpp1, "/upnp/control/WANPPPConn1"},
        DescriptionRow{"DslPppAndIpIp", "dsl_ppp_and_ip", kIp1, "/upnp/control/WANIPConn1"},
        DescriptionRow{"DslPppOnlyPpp", "dsl_ppp_only", kPpp1, "/upnp/control/WANPPPConn1"},
        // Right: the modem only answers the PPP search; an IP reply would find no listing and
        // go out with an empty target, which the gateway turns down.
        DescriptionRow{"DslPppOnlyIp", "dsl_ppp_only", kIp1, ""},
        // Right: IGD v2 lists WANIPConnection:2 only and takes the :1 actions.
        DescriptionRow{"Igd2OnlyIp", "igd2_only", kIp1, "/ctl/IPConn"},
        DescriptionRow{"Igd2OnlyPpp", "igd2_only", kPpp1, ""},
        // Right: the TR-064 device's dslforum services are not the IGD's.
        DescriptionRow{"Tr064BesideIgdIp", "tr064_beside_igd", kIp1, "/igd/control/WANIPConn1"},
        DescriptionRow{"Tr064BesideIgdPpp", "tr064_beside_igd", kPpp1, ""},
        // Right since the mend: chunks that end inside the service type, the URL or its tag.
        // Read raw, the first found no listing and the second no tag after it.
        DescriptionRow{"ChunkedClose", "chunked_close", kIp1, "/ctl/IPConn"},
        DescriptionRow{"ChunkedKeepAlive", "chunked_keep_alive", kIp1, "/ctl/IPConn"},
        // Right: the head's shape does not matter once the answer is in.
        DescriptionRow{"KeepAliveLength", "keep_alive_length", kIp1, "/ctl/IPConn"},
        DescriptionRow{"NoLengthHeldOpen", "no_length_held_open", kIp1, "/ctl/IPConn"},
        // Wrong, kept: the search is textual by design, so a description whose elements all
        // carry a namespace prefix (rare) has no "<controlURL>" and the POSTs an empty target.
        DescriptionRow{"PrefixedElements", "prefixed_elements", kIp1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlRequestTargetTest, ChangesOnlyWhatTheGatewayCouldNotTake) {
    constexpr const char* kHost = "192.168.1.1:5000";
    const std::string withBase =
        "HTTP/1.1 200 OK\r\n\r\n<URLBase>http://192.168.1.1:5000/igd/"
        "</URLBase>";
    struct Row {
        const char* name;
        std::string answer;
        const char* url;
        const char* target;
    } rows[] = {
        {"AbsolutePath", withBase, "/ctl/IPConn", "/ctl/IPConn"},
        {"Empty", withBase, "", ""},
        {"AbsoluteAtHost", "", "http://192.168.1.1:5000/ctl", "/ctl"},
        {"SchemeInCapitals", "", "HTTP://192.168.1.1:5000/ctl", "/ctl"},
        {"AbsoluteHostPortLonger", "", "http://192.168.1.1:50001/ctl",
         "http://192.168.1.1:50001/ctl"},
        {"AbsoluteOtherHost", "", "http://192.168.1.2:5000/ctl", "http://192.168.1.2:5000/ctl"},
        {"AbsoluteWithoutPath", "", "http://192.168.1.1:5000", "http://192.168.1.1:5000"},
        {"OtherScheme", "", "https://192.168.1.1:5000/ctl", "https://192.168.1.1:5000/ctl"},
        {"RelativeUrlBasePath", withBase, "ctl", "/igd/ctl"},
        {"RelativeNoUrlBase", "", "ctl", "/dir/ctl"},
        {"UrlBaseWithoutPath", "<URLBase>http://192.168.1.1:5000</URLBase>", "ctl", "/ctl"},
        {"UrlBaseNotHttp", "<URLBase>/base/</URLBase>", "ctl", "/dir/ctl"},
        {"UrlBaseUnterminated", "<URLBase>http://192.168.1.1:5000/igd/", "ctl", "/dir/ctl"},
        // A base the gateway made up must not put spaces or line ends into our request line.
        {"UrlBaseUnsafe", "<URLBase>http://h/a b/</URLBase>", "ctl", "ctl"},
        {"ResultTooLong", "<URLBase>http://h/" + std::string(250, 'a') + "/</URLBase>", "ctl",
         "ctl"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(upnp::ControlRequestTarget(row.answer, row.url, kHost, "/dir/desc.xml"),
                  row.target)
            << row.name;
    }
}

// ---- HTTP answers: where reading stops, and what a chunked body carries ----

TEST(FieldHttpAnswerTest, ReadingStopsAtTheEndTheHeadAnnounces) {
    const struct {
        const char* file;
        bool complete;
    } rows[] = {
        {"descriptions/pretty_bom_comments.http", true},
        {"descriptions/dsl_ppp_and_ip.http", true},  // CONTENT-LENGTH in capitals
        {"descriptions/keep_alive_length.http", true},
        // Since the mend a chunked answer ends at its last chunk: held open, it used to be read
        // until the bound, seven times per reply, longer than a whole test lasts.
        {"descriptions/chunked_close.http", true},
        {"descriptions/chunked_keep_alive.http", true},
        {"answers/add_ok_chunked_keep_alive.http", true},
        // Right: without a length or chunks only the server's close (or the bound) ends it.
        {"descriptions/tabs_lf_no_length.http", false},
        {"descriptions/no_length_held_open.http", false},
        {"answers/add_ok.http", true},
        {"answers/fault_718_conflict.http", true},
        {"answers/unauthorized_401.http", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(upnp::IsCompleteHttpAnswer(Field(row.file)), row.complete) << row.file;
}

TEST(ChunkedBodyTest, CarriesTheChunksDataAndEndsAtTheLastChunk) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Row {
        const char* name;
        std::string answer;
        std::string joined;  // empty: the answer comes back as it is
        bool complete;
    } rows[] = {
        {"Whole", head + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", head + "abcde", true},
        {"ExtensionAndTrailer", head + "3;x=1\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", head + "abc", true},
        {"LeadingZerosUpperHex", head + "000A\r\n0123456789\r\n0\r\n\r\n", head + "0123456789",
         true},
        {"LowerCaseHeader",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\nabc", true},
        // Cut by the buffer or the bound: what arrived is still read.
        {"CutInData", head + "5\r\nabc", head + "abc", false},
        {"CutInSizeLine", head + "3\r\nabc\r\n1", head + "abc", false},
        {"CutAfterCr", head + "3\r\nabc\r\n2\r", head + "abc", false},
        {"CutBeforeLastLine", head + "3\r\nabc\r\n0\r\n", head + "abc", false},
        {"CutInTrailer", head + "0\r\nX-T: 1\r\n", head, false},
        // Not chunks after all: the text is read as it came.
        {"NotHex", head + "<?xml version=\"1.0\"?>\r\n<root/>", "", false},
        {"NoLineEndAfterData", head + "3\r\nabcX\r\n0\r\n\r\n", "", false},
        {"JunkAfterSize", head + "3 x\r\nabc\r\n0\r\n\r\n", "", false},
        {"SizeBeyondReason", head + "1000000000\r\nabc", "", false},
        {"NotChunked", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "", false},
        {"ChunkedOnlyInBody", "HTTP/1.1 200 OK\r\n\r\nTransfer-Encoding: chunked\r\n", "", false},
        // A length as well: it decides where reading stops, as before.
        {"LengthWins",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n3",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(upnp::JoinChunks(row.answer), row.joined.empty() ? row.answer : row.joined);
        EXPECT_EQ(upnp::IsCompleteHttpAnswer(row.answer), row.complete);
    }
}

// ---- The exchange with a gateway on loopback, end to end ----

const Kinds kBothSequences{"GET",        "Delete TCP", "Add TCP",   "Delete TCP",
                           "Delete UDP", "Add UDP",    "Delete UDP"};

// The answer with `from` replaced by `to` and its Content-Length made to fit again.
std::string Relocated(std::string answer, const std::string& from, const std::string& to) {
    size_t at = answer.find(from);
    if (at == std::string::npos)
        return answer;
    for (; at != std::string::npos; at = answer.find(from, at + to.size()))
        answer.replace(at, from.size(), to);
    const std::string name = "Content-Length: ";
    const size_t value = answer.find(name) + name.size();
    const size_t body = answer.find("\r\n\r\n") + 4;
    answer.replace(value, answer.find("\r\n", value) - value, std::to_string(answer.size() - body));
    return answer;
}

struct ExchangeRow {
    const char* name;
    const char* description;  // under field/descriptions
    const char* target;
    bool heldOpen = false;  // the gateway keeps every connection open after answering
    const char* service = kIp1;
    uint32_t boundMs = 2000;
};

void PrintTo(const ExchangeRow& row, std::ostream* os) {
    *os << row.name;
}

class FieldExchangeTest : public TesterFixture, public testing::WithParamInterface<ExchangeRow> {};

TEST_P(FieldExchangeTest, MapsThroughTheGatewayAtItsControlUrl) {
    const ExchangeRow& row = GetParam();
    const std::string description =
        Relocated(Field(std::string("descriptions/") + row.description + ".http"),
                  "192.168.1.1:49152", "127.0.0.1:" + std::to_string(gateway_.HttpPort()));
    if (row.heldOpen) {
        // A server that keeps every connection open after answering, the actions' too.
        gateway_.SetQuirk([description](const Request& r, size_t) -> std::optional<Answer> {
            if (r.kind == "GET")
                return Answer{description, true};
            return Answer{FakeGateway::HttpAnswer("200 OK", "<ok/>"), true};
        });
    } else {
        gateway_.SetDescription(description);
    }
    aim_.exchangeBoundMs = row.boundMs;
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock);
    ASSERT_TRUE(initResult_);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Deliver(upnp, FakeGateway::IgdReply(row.service, "127.0.0.1", gateway_.HttpPort())),
              0);
    // Each answer was taken at its end: not one exchange waited for the bound.
    if (row.boundMs >= 2000) {
        EXPECT_LT(SecondsSince(start), row.boundMs / 1000.0);
    }
    EXPECT_EQ(gateway_.Kinds(), kBothSequences);
    EXPECT_TRUE(gateway_.Mappings().empty());
    for (const Request& r : gateway_.Requests()) {
        if (r.kind == "GET")
            continue;
        EXPECT_EQ(r.target, row.target) << r.kind;
        EXPECT_NE(r.raw.find(std::string("SOAPACTION: \"") + row.service + "#"), std::string::npos);
    }
}

ExchangeRow HeldOpen(ExchangeRow row, uint32_t boundMs = 2000) {
    row.heldOpen = true;
    row.boundMs = boundMs;
    return row;
}

INSTANTIATE_TEST_SUITE_P(
    Field, FieldExchangeTest,
    testing::Values(
        // Right since the mends: the chunks are joined before the search, and a chunked answer
        // held open ends at its last chunk.
        ExchangeRow{"ChunkedClose", "chunked_close", "/ctl/IPConn"},
        HeldOpen({"ChunkedKeepAlive", "chunked_keep_alive", "/ctl/IPConn"}),
        // Right: a Content-Length ends an answer held open.
        HeldOpen({"KeepAliveLength", "keep_alive_length", "/ctl/IPConn"}),
        // Right: HTTP/1.0 without a length ends when the server closes.
        ExchangeRow{"NoLengthClosed", "tabs_lf_no_length", "/upnp/control/WANIPConnection"},
        // Right, but slow: with neither a length nor chunks, an answer held open is judged at
        // the bound (3 s in the program), so such a gateway would need longer than a test lasts.
        HeldOpen({"NoLengthHeldOpen", "no_length_held_open", "/ctl/IPConn"}, 200),
        // Right since the mends: the request line carries a path, never a whole URL.
        ExchangeRow{"AbsoluteControlUrl", "urlbase_absolute_control", "/ctl/IPConn"},
        ExchangeRow{"RelativeNoSlashUrlBase", "urlbase_relative_no_slash",
                    "/upnp/control/WANIPConn1"},
        ExchangeRow{"RelativeNoSlashDescriptionPath", "relative_no_slash_no_urlbase",
                    "/control/WANIPConn1"},
        ExchangeRow{"PrettyBomComments", "pretty_bom_comments", "/upnp/control/WANIPConn1"},
        ExchangeRow{"DslModemPpp", "dsl_ppp_and_ip", "/upnp/control/WANPPPConn1", false, kPpp1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- SOAP answers the field returns ----

TEST(FieldSoapAnswerTest, OnlyAnOkAnswerCounts) {
    const struct {
        const char* file;
        bool ok;
    } rows[] = {
        {"add_ok", true},
        {"add_ok_chunked_keep_alive", true},
        {"fault_718_conflict", false},
        {"fault_725_permanent_only", false},
        {"fault_606_not_authorized", false},
        {"fault_501_action_failed", false},
        {"fault_714_no_such_entry", false},
        {"unauthorized_401", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(upnp::AnswerIsOk(Field(std::string("answers/") + row.file + ".http")), row.ok)
            << row.file;
    }
}

struct SoapRow {
    const char* name;
    const char* add;    // the answer to every AddPortMapping, under field/answers
    const char* other;  // the answer to every DeletePortMapping; null: the plain IGD's
    bool strict = false;
    int result = -2;
    Kinds kinds = {"GET", "Delete TCP", "Add TCP", "Delete TCP"};
    std::string note = {};  // part of the failure note
    bool heldOpen = false;
};

void PrintTo(const SoapRow& row, std::ostream* os) {
    *os << row.name;
}

class FieldSoapTest : public TesterFixture, public testing::WithParamInterface<SoapRow> {};

TEST_P(FieldSoapTest, JudgesTheGatewaysAnswer) {
    const SoapRow& row = GetParam();
    const std::string add = Field(std::string("answers/") + row.add + ".http");
    const std::string other =
        row.other != nullptr ? Field(std::string("answers/") + row.other + ".http") : "";
    const bool held = row.heldOpen;
    gateway_.SetQuirk([add, other, held](const Request& r, size_t) -> std::optional<Answer> {
        if (r.kind == "AddPortMapping")
            return Answer{add, held};
        if (r.kind == "DeletePortMapping" && !other.empty())
            return Answer{other, held};
        return std::nullopt;
    });
    aim_.exchangeBoundMs = 2000;
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock, row.strict);
    ASSERT_TRUE(initResult_);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Deliver(upnp, IgdReply()), row.result);
    EXPECT_LT(SecondsSince(start), 2.0) << "an answer was waited out to the bound";
    EXPECT_EQ(gateway_.Kinds(), row.kinds);
    const std::vector<std::string> notes = upnp.FailureNotes();
    bool noted = row.note.empty();
    for (const std::string& note : notes)
        noted = noted || note.find(row.note) != std::string::npos;
    EXPECT_TRUE(noted) << testing::PrintToString(notes);
}

SoapRow Refused(const char* name, const char* add, const char* status) {
    SoapRow row{name, add, nullptr};
    row.note = std::string("answered \"") + status + "\"";
    return row;
}

SoapRow Mapped(const char* name, const char* add, bool heldOpen) {
    SoapRow row{name, add, nullptr};
    row.result = 0;
    row.kinds = kBothSequences;
    row.heldOpen = heldOpen;
    return row;
}

std::vector<SoapRow> SoapRows() {
    std::vector<SoapRow> rows;
    // Right: the gateway mapped the port.
    rows.push_back(Mapped("Ok", "add_ok", false));
    // Right since the mend: the chunked answer held open is taken at its last chunk.
    rows.push_back(Mapped("OkChunkedKeepAlive", "add_ok_chunked_keep_alive", true));
    // Right: each fault is the router's no; the delete after the add still goes out.
    // 718: the port is mapped to another computer.
    rows.push_back(
        Refused("Conflict718", "fault_718_conflict", "HTTP/1.1 500 Internal Server Error"));
    // 725: we ask for a lease of 0, a permanent one, so a router answering this will not map.
    rows.push_back(Refused("PermanentOnly725", "fault_725_permanent_only",
                           "HTTP/1.1 500 Internal Server Error"));
    // 606: mappings are locked in the router's settings.
    rows.push_back(Refused("NotAuthorized606", "fault_606_not_authorized",
                           "HTTP/1.1 500 Internal Server Error"));
    rows.push_back(Refused("ActionFailed501", "fault_501_action_failed",
                           "HTTP/1.1 500 Internal Server Error"));
    // Right: a router that wants a login for every action. Not strict, the first delete's
    // answer is enough to go on, and the add is refused.
    SoapRow login = Refused("Unauthorized401", "unauthorized_401", "HTTP/1.1 401 Unauthorized");
    login.other = "unauthorized_401";
    rows.push_back(login);
    // Right: strict, the refused first delete ends the sequence before any add.
    SoapRow strict = login;
    strict.name = "Unauthorized401Strict";
    strict.strict = true;
    strict.kinds = {"GET", "Delete TCP"};
    strict.note = "DeletePortMapping TCP 20000 at 127.0.0.1:";
    rows.push_back(strict);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Field, FieldSoapTest, testing::ValuesIn(SoapRows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
