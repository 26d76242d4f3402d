// The home role's status document, GET /status: the server's own roles without a file, a
// file's content byte for byte with one, read again when it changes, and the page every other
// path still gets.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loopback.h"
#include "server_process.h"
#include "wire/status_document.h"

namespace {

// Opens a new connection for every request, sends all of it, then reads until the server closes
// the connection or 2000 ms pass. A request must end with Connection: close or use HTTP/1.0, or
// the read runs until the timeout.
std::string Get(uint16_t port, const std::string& request) {
    Socket s = ConnectTcp(port);
    EXPECT_TRUE(SendAll(s, ToBytes(request)));
    return ToText(RecvUntilClosed(s, Millis(2000)).bytes);
}

// Builds the exact bytes the server must send, headers in this fixed order, with Content-Length
// counted from the document. For example, a 10-byte document gives "Content-Length: 10".
std::string StatusAnswer(const std::string& document) {
    return "HTTP/1.1 200 OK\r\nServer: linksurvey-server\r\nCache-Control: no-store\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(document.size()) + "\r\nConnection: close\r\n\r\n" + document;
}

// Connection: close makes the server end the connection after answering, which is what lets Get
// stop reading.
const char kGetStatus[] = "GET /status HTTP/1.1\r\nHost: www\r\nConnection: close\r\n\r\n";

// A status file in a folder of the test's own, replaced whole as an operator should.
class StatusFile {
public:
    // The folder name carries the process id, so test processes running at the same time each get
    // their own status file.
    StatusFile()
        : folder_(std::filesystem::path(testing::TempDir()) /
                  ("linksurvey-status-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(folder_);
    }
    ~StatusFile() { std::filesystem::remove_all(folder_); }

    std::string Path() const { return (folder_ / "status.json").string(); }

    // Writes a sibling file first and renames it over status.json, so the server never reads a
    // half-written document. Within one folder on POSIX, the rename replaces the old file in one
    // step.
    void Write(const std::string& content) const {
        const std::filesystem::path next = folder_ / "status.json.new";
        std::ofstream(next, std::ios::binary) << content;
        std::filesystem::rename(next, Path());
    }

private:
    std::filesystem::path folder_;
};

// A clean shutdown on SIGTERM must give exit status 0.
void Stop(ServerProcess& server) {
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitExit(), 0);
}

TEST(StatusEndpoint, ListsTheServersOwnRolesWithoutAFile) {
    ServerProcess server;
    // Port 0 lets the system pick a free port for each role; Port("home") reads back the one that
    // was bound, and 0 there means none was found.
    ASSERT_TRUE(server.Start(
        {"--home", "127.0.0.1:0", "--relay", "127.0.0.1:0", "--callback", "127.0.0.1:0"}));
    uint16_t home = server.Port("home");
    ASSERT_NE(home, 0);
    const std::string document =
        R"({"version":1,"roles":{"home":"up","relay":"up","callback":"up"}})";
    EXPECT_EQ(Get(home, kGetStatus), StatusAnswer(document));
    // A query string is ignored, and an HTTP/1.0 request with no Host header gets the same answer.
    EXPECT_EQ(Get(home, "GET /status?probe=1 HTTP/1.0\r\n\r\n"), StatusAnswer(document));
    // HEAD: the same head, no body.
    std::string head = Get(home, "HEAD /status HTTP/1.1\r\nConnection: close\r\n\r\n");
    // HEAD must send StatusAnswer with its last document.size() bytes cut off: every header,
    // Content-Length of the unsent body included.
    EXPECT_EQ(head,
              StatusAnswer(document).substr(0, StatusAnswer(document).size() - document.size()));
    Stop(server);
}

// Every other path gets the page as before, byte for byte.
TEST(StatusEndpoint, OtherPathsStillGetThePage) {
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--home", "127.0.0.1:0"}));
    uint16_t home = server.Port("home");
    ASSERT_NE(home, 0);
    // Content-Length 141 has to equal the byte count of the two body lines below, newlines
    // included.
    const std::string page =
        "HTTP/1.1 200 OK\r\nServer: linksurvey-server\r\nCache-Control: no-store\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Length: 141\r\n"
        "Connection: close\r\n\r\n"
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>PLIX</title></head>\n"
        "<body><h1>PLIX</h1><p>The service is running.</p></body></html>\n";
    // Each target nearly matches /status (extra characters, a trailing slash, other case), so the
    // match has to be exact and case-sensitive.
    for (const char* target : {"/", "/statusx", "/status/", "/Status", "/index.html"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(
            Get(home, std::string("GET ") + target + " HTTP/1.1\r\nConnection: close\r\n\r\n"),
            page);
    }
    EXPECT_TRUE(Get(home, "POST /status HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                    .starts_with("HTTP/1.1 405 Method Not Allowed\r\n"));
    Stop(server);
}

TEST(StatusEndpoint, ServesTheFileAsItIsAndReadsItAgainWhenItChanges) {
    StatusFile file;
    const std::string first =
        "{ \"version\": 1,\n  \"roles\": {\"home\": \"up\", \"stun\": \"up\"},\n"
        "  \"note\": \"served as written\" }\n";
    file.Write(first);
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--home", "127.0.0.1:0", "--status-file", file.Path()}));
    uint16_t home = server.Port("home");
    ASSERT_NE(home, 0);
    EXPECT_EQ(Get(home, kGetStatus), StatusAnswer(first));

    const std::string second = R"({"version":1,"roles":{"home":"up","stun":"down"}})";
    // The line count is taken before the write, so WaitForLine only sees log lines that come after
    // it and cannot match an earlier load.
    size_t from = server.LineCount();
    file.Write(second);
    // Waiting for the log event means the request is not sent before the server has read the new
    // file.
    ASSERT_TRUE(server.WaitForLine({"event=status_file_loaded"}, Millis(4000), from));
    EXPECT_EQ(Get(home, kGetStatus), StatusAnswer(second));

    // A file that turns bad is reported, and the last good document stays.
    from = server.LineCount();
    // "maybe" is neither up nor down.
    file.Write(R"({"version":1,"roles":{"home":"maybe"}})");
    ASSERT_TRUE(
        server.WaitForLine({"event=status_file_rejected", "bad_role_state"}, Millis(4000), from));
    EXPECT_EQ(Get(home, kGetStatus), StatusAnswer(second));
    Stop(server);
}

struct BadFileCase {
    const char* name;
    std::string content;  // no file at all when empty
    const char* errorPart;
};

// Prints only the case name; without it gtest would dump the whole content, and TooLarge's content
// is huge.
void PrintTo(const BadFileCase& row, std::ostream* os) {
    *os << row.name;
}

class BadStatusFileTest : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadStatusFileTest, IsRefusedAtStart) {
    StatusFile file;
    // Empty content means no file is written, which is how the Missing case gets a path that does
    // not exist.
    if (!GetParam().content.empty())
        file.Write(GetParam().content);
    RunResult r = RunServer({"--home", "127.0.0.1:0", "--status-file", file.Path()});
    // A refused status file ends the server with status 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.find("linksurvey-server: status file " + file.Path()) != std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(GetParam().errorPart), std::string::npos) << r.err;
    // No listening event shows the file was checked before any socket was bound.
    EXPECT_EQ(r.err.find("event=listening"), std::string::npos) << "nothing was bound";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStatusFileTest,
    testing::Values(BadFileCase{"Missing", "", "No such file"},
                    BadFileCase{"NotJson", "home=up\n", "not_json"},
                    BadFileCase{"RolesNotUpOrDown", R"({"version":1,"roles":{"home":true}})",
                                "bad_role_state"},
                    BadFileCase{"NoVersion", R"({"roles":{"home":"up"}})", "bad_version"},
                    BadFileCase{"TooLarge",
                                R"({"version":1,"roles":{},"pad":")" +
                                    std::string(service_status::kMaxDocumentSize, ' ') + "\"}",
                                "too_large"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

}  // namespace
