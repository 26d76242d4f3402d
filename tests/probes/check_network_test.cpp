#include <atomic>
#include <thread>

#include "platform/http_get.h"
#include "probe_fixture.h"

namespace {

// One-shot HTTP server on 127.0.0.1: reads a request head, answers with `status`, or answers
// nothing at all and just holds the connection (0), or sends `raw` and closes (-1).
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(int status, std::string raw = {})
        : status_(status), raw_(std::move(raw)) {
        listener_ = BindLoopback(SOCK_STREAM, INADDR_LOOPBACK, &port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackHttpServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        test_sockets::Close(listener_);
    }
    std::string Url() const { return "http://" + Address() + "/index"; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The request head, once the server has answered it.
    const std::string& Request() {
        if (thread_.joinable())
            thread_.join();
        return request_;
    }
    bool Accepted() const { return accepted_; }

private:
    // Each wait in short turns, so that the destructor's stop is seen on both systems.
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
        accepted_ = true;
        char buffer[4096];
        while (request_.find("\r\n\r\n") == std::string::npos && Readable(fd)) {
            const long n = test_sockets::Receive(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request_.append(buffer, static_cast<size_t>(n));
        }
        if (status_ < 0) {
            test_sockets::Send(fd, raw_);
        } else if (status_ != 0) {
            std::string body(100000, 'x');  // more than the check wants to read
            std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                 " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
            test_sockets::Send(fd, answer);
        } else if (Readable(fd)) {
            test_sockets::Receive(fd, buffer, sizeof buffer);  // until the client gives up
        }
        test_sockets::Close(fd);
    }

    int status_;
    std::string raw_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::string request_;
    std::atomic<bool> accepted_{false};
};

class CheckNetworkTest : public ProbeFixture {
protected:
    void SetUp() override {
        ProbeFixture::SetUp();
        test_process::SetEnv("no_proxy",
                             "*");  // a proxy from the test's environment must not interfere
        context_.readConnectionState = [this] { return state_; };
    }
    platform::ConnectionState state_{true, 1};
};

struct StatusRow {
    const char* name;
    int status;
};

class HomePageAnswers : public CheckNetworkTest, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(HomePageAnswers, AnyHttpAnswerIsSuccess) {
    LoopbackHttpServer server(GetParam().status);
    context_.endpoints.homePageUrl = server.Url();
    EXPECT_EQ(Env().CheckNetwork(), CHECK_NETWORK_OK);
    const std::string& request = server.Request();
    EXPECT_EQ(request.rfind("GET /index HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nUser-Agent: Example\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nPragma: no-cache\r\n"), std::string::npos) << request;
}

INSTANTIATE_TEST_SUITE_P(Rows, HomePageAnswers,
                         ::testing::Values(StatusRow{"Ok", 200}, StatusRow{"NotFound", 404},
                                           StatusRow{"ServerError", 500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckNetworkTest, RefusedConnectionFails) {
    context_.endpoints.homePageUrl =
        "http://127.0.0.1:" + std::to_string(FreeLoopbackPort(SOCK_STREAM)) + "/";
    EXPECT_EQ(Env().CheckNetwork(), CHECK_NETWORK_FAILED);
    EXPECT_EQ(log_.ConnectionTypes(), std::vector<int>{1}) << "posted before the page opens";
}

TEST_F(CheckNetworkTest, ConnectionTypeIsPostedBeforeThePause) {
    state_ = {true, 0};
    LoopbackHttpServer server(200);
    context_.endpoints.homePageUrl = server.Url();
    std::vector<size_t> typesSeenAtPause;
    clock_.OnSleep([&](size_t) { typesSeenAtPause.push_back(log_.ConnectionTypes().size()); });
    EXPECT_EQ(Env().CheckNetwork(), CHECK_NETWORK_OK);
    EXPECT_EQ(log_.ConnectionTypes(), std::vector<int>{0});
    EXPECT_EQ(clock_.Pauses(), std::vector<uint32_t>{100});
    EXPECT_EQ(typesSeenAtPause, std::vector<size_t>{1});
    EXPECT_TRUE(log_.Posts().empty()) << "the caller shows the outcome";
}

TEST_F(CheckNetworkTest, NoConnectionPostsNothingAndDoesNotPause) {
    state_ = {false, 0};
    LoopbackHttpServer server(200);
    context_.endpoints.homePageUrl = server.Url();
    EXPECT_EQ(Env().CheckNetwork(), CHECK_NETWORK_FAILED);
    EXPECT_TRUE(log_.ConnectionTypes().empty());
    EXPECT_TRUE(clock_.Pauses().empty());
    EXPECT_FALSE(server.Accepted()) << "no request when there is no connection";
}

TEST(HttpGet, ServerThatNeverAnswersTimesOut) {
    if (test_process::UnderWine())
        GTEST_SKIP() << "Wine's WinINet has no receive time-out here (docs/WINDOWS.md)";
    test_process::SetEnv("no_proxy", "*");
    LoopbackHttpServer server(0);
    platform::HttpGetOptions options;
    options.userAgent = "Example";
    options.totalTimeoutMs = 300;
    std::string error;
    EXPECT_FALSE(platform::HttpGet(server.Url(), options, &error));
#ifdef _WIN32
    EXPECT_EQ(error, "the GET of " + server.Url() + " failed: timed out");
#else
    EXPECT_EQ(error, "no answer from " + server.Address() + " within 300 ms");
#endif
}

TEST(HttpGet, WhatIsNoAnswer) {
    test_process::SetEnv("no_proxy", "*");
    struct Row {
        const char* raw;
        const char* why;
    };
    for (const Row& row :
         {Row{"SSH-2.0-OpenSSH_9.2\r\n", " is not HTTP"}, Row{"HTTP/1.1", " is not HTTP"},
          Row{"", " closed the connection without an answer"}}) {
        LoopbackHttpServer server(-1, row.raw);
        std::string error;
#ifdef _WIN32
        // WinINet takes whatever follows the request, even nothing, for an answer without a
        // status line (HTTP/0.9): the Windows GET cannot tell it from one (docs/WINDOWS.md).
        EXPECT_TRUE(platform::HttpGet(server.Url(), {}, &error)) << row.raw << ": " << error;
#else
        EXPECT_FALSE(platform::HttpGet(server.Url(), {}, &error)) << row.raw;
        EXPECT_NE(error.find(server.Address() + row.why), std::string::npos) << error;
#endif
    }
    std::string error;
    EXPECT_FALSE(platform::HttpGet("https://127.0.0.1/", {}, &error));
    EXPECT_EQ(error, "only http:// URLs can be opened");
}

#ifndef _WIN32
// Linux only: the Windows GET takes the system's proxy settings, not these variables
// (docs/WINDOWS.md).
// The loopback server stands in for a proxy: the name in the URL is never looked up here, the
// proxy is asked for the whole URL, with the credentials from the variable.
TEST(HttpGet, GoesThroughTheProxyTheEnvironmentNames) {
    LoopbackHttpServer proxy(502);
    setenv("http_proxy", ("http://user:secret@" + proxy.Address()).c_str(), 1);
    setenv("no_proxy", "localhost", 1);
    std::string error;
    const bool answered = platform::HttpGet("http://www.plix.example/index", {}, &error);
    unsetenv("http_proxy");
    EXPECT_TRUE(answered) << error;
    const std::string& request = proxy.Request();
    EXPECT_EQ(request.rfind("GET http://www.plix.example/index HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nHost: www.plix.example\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"),
              std::string::npos)
        << request;

    setenv("http_proxy", ("127.0.0.1:" + std::to_string(FreeLoopbackPort(SOCK_STREAM))).c_str(), 1);
    EXPECT_FALSE(platform::HttpGet("http://www.plix.example/index", {}, &error));
    unsetenv("http_proxy");
    EXPECT_EQ(error.rfind("through the proxy 127.0.0.1:", 0), 0u) << error;
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
}

#endif

}  // namespace
