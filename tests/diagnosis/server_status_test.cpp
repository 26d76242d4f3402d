// The servers' status document fetched from a scripted HTTP server on loopback: the roles it
// names, and every way it is not read.
#include "diagnosis/server_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/test_process.h"
#include "support/test_sockets.h"
#include "wire/status_document.h"

namespace {

// An HTTP server on 127.0.0.1 that reads one request head and answers it with `answer`, as it
// is, then closes.
class OneAnswerServer {
public:
    explicit OneAnswerServer(std::string answer) : answer_(std::move(answer)) {
        listener_ =
            test_sockets::BoundSocket(SOCK_STREAM, test_sockets::Endpoint(INADDR_LOOPBACK, 0));
        port_ = test_sockets::BoundPort(listener_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~OneAnswerServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        test_sockets::Close(listener_);
    }
    OneAnswerServer(const OneAnswerServer&) = delete;
    OneAnswerServer& operator=(const OneAnswerServer&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/status"; }
    // The request head, once the server has answered it.
    const std::string& Request() {
        if (thread_.joinable())
            thread_.join();
        return request_;
    }

private:
    // Each wait in short turns, so that the destructor's stop is seen.
    bool Readable(int fd) {
        while (!stop_) {
            if (test_sockets::PollIn(fd, 20) != 0)
                return true;
        }
        return false;
    }
    void Serve() {
        if (!Readable(listener_))
            return;
        const int fd = test_sockets::Accept(listener_);
        if (fd < 0)
            return;
        char buffer[2048];
        while (request_.find("\r\n\r\n") == std::string::npos && Readable(fd)) {
            const long n = test_sockets::Receive(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request_.append(buffer, static_cast<size_t>(n));
        }
        test_sockets::Send(fd, answer_);
        test_sockets::Close(fd);
    }

    std::string answer_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::string request_;
    std::thread thread_;
};

std::string Answer(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

class ServerStatusTest : public testing::Test {
protected:
    // A proxy from the test's environment must not take the loopback GET.
    void SetUp() override { test_process::SetEnv("no_proxy", "*"); }
};

TEST_F(ServerStatusTest, ReadsTheRolesOfTheDocument) {
    OneAnswerServer server(
        Answer("200 OK", R"({"version":1,"roles":{"home":"up","relay":"down","stun":"up"}})"));
    std::vector<std::string> notes;
    const diagnosis::ServerHealth health = diagnosis::FetchServerHealth(server.Url(), notes);
    EXPECT_TRUE(health.statusRead);
    EXPECT_EQ(health.roles, (std::vector<diagnosis::ServerRole>{
                                {"home", true}, {"relay", false}, {"stun", true}}));
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(server.Request().rfind("GET /status HTTP/1.1\r\n", 0), 0u);
}

// Each answer that is not a readable document leaves the status unread, with a note why.
TEST_F(ServerStatusTest, AnythingButADocumentIsNotRead) {
    struct Row {
        const char* name;
        std::string answer;
        const char* note;
        bool windowsToo = true;  // WinINet words the failures of the exchange itself its own way
    };
    const std::string document = R"({"version":1,"roles":{"home":"up"}})";
    const Row rows[] = {
        {"service unavailable", Answer("503 Service Unavailable", document), "status 503"},
        {"not a document", Answer("200 OK", "<html>maintenance</html>"), "(not_json)"},
        {"another version", Answer("200 OK", R"({"version":2,"roles":{}})"), "(bad_version)"},
        {"too large", Answer("200 OK", std::string(service_status::kMaxDocumentSize + 1, ' ')),
         "larger than 4096 bytes"},
        {"cut short", Answer("200 OK", document).substr(0, 100), "cut short", false},
        {"closed at once", "", "without an answer", false},
    };
    for (const Row& row : rows) {
        OneAnswerServer server(row.answer);
        std::vector<std::string> notes;
        const diagnosis::ServerHealth health = diagnosis::FetchServerHealth(server.Url(), notes);
        EXPECT_FALSE(health.statusRead) << row.name;
        EXPECT_TRUE(health.roles.empty()) << row.name;
        ASSERT_EQ(notes.size(), 1u) << row.name;
#ifdef _WIN32
        if (!row.windowsToo)
            continue;
#endif
        EXPECT_NE(notes[0].find(row.note), std::string::npos) << row.name << ": " << notes[0];
    }
}

TEST_F(ServerStatusTest, NoServerLeavesTheStatusUnread) {
    const uint16_t port = test_sockets::FreeLoopbackPort(SOCK_STREAM);
    std::vector<std::string> notes;
    const diagnosis::ServerHealth health =
        diagnosis::FetchServerHealth("http://127.0.0.1:" + std::to_string(port) + "/status", notes);
    EXPECT_FALSE(health.statusRead);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("could not be fetched"), std::string::npos) << notes[0];
}

}  // namespace
