// The HTTP GET's pieces without a network: URLs and proxy addresses as users write them, the
// proxy curl's rules would pick, the request head, and what counts as an answer.
#include "platform/http_get.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using platform::HttpUrl;

struct UrlRow {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
    const char* target;
};

TEST(HttpUrlTest, ReadsHttpUrls) {
    const UrlRow rows[] = {
        {"http://www.plix.example/", true, "www.plix.example", 80, "/"},
        {"http://www.plix.example", true, "www.plix.example", 80, "/"},
        {"HTTP://10.0.0.1:8080/a/b?x=1#top", true, "10.0.0.1", 8080, "/a/b?x=1"},
        {"http://h?q", true, "h", 80, "/?q"},
        {"http://user:pw@h:81/", true, "h", 81, "/"},
        {"https://www.plix.example/", false, "", 0, ""},
        {"ftp://h/", false, "", 0, ""},
        {"http://[::1]/", false, "", 0, ""},
        {"http://h:0/", false, "", 0, ""},
        {"http://h:65536/", false, "", 0, ""},
        {"http://h:80x/", false, "", 0, ""},
        {"http:///path", false, "", 0, ""},
        {"http://h/a b", false, "", 0, ""},
        {"http://h/\r\nX-Injected: 1", false, "", 0, ""},
    };
    for (const UrlRow& row : rows) {
        HttpUrl url;
        std::string error;
        EXPECT_EQ(platform::ParseHttpUrl(row.text, &url, &error), row.ok) << row.text;
        if (!row.ok) {
            EXPECT_FALSE(error.empty()) << row.text;
            continue;
        }
        EXPECT_EQ(url.host, row.host) << row.text;
        EXPECT_EQ(url.port, row.port) << row.text;
        EXPECT_EQ(url.target, row.target) << row.text;
    }
}

TEST(HttpUrlTest, ReadsProxyAddressesAsCurlDoes) {
    const UrlRow rows[] = {
        {"proxy.lan", true, "proxy.lan", 1080, "/"},
        {"proxy.lan:3128", true, "proxy.lan", 3128, "/"},
        {"http://proxy.lan:3128/", true, "proxy.lan", 3128, "/"},
        {"HTTP://10.1.1.1", true, "10.1.1.1", 1080, "/"},
        {"socks5://proxy.lan:1080", false, "", 0, ""},
        {"https://proxy.lan", false, "", 0, ""},
        {"http://:3128", false, "", 0, ""},
    };
    for (const UrlRow& row : rows) {
        HttpUrl proxy;
        std::string error;
        EXPECT_EQ(platform::ParseProxy(row.text, &proxy, &error), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(proxy.host, row.host) << row.text;
            EXPECT_EQ(proxy.port, row.port) << row.text;
        } else {
            EXPECT_FALSE(error.empty()) << row.text;
        }
    }

    HttpUrl proxy;
    std::string error;
    ASSERT_TRUE(platform::ParseProxy("http://j%40ne:p%3Ass@proxy:8080", &proxy, &error));
    EXPECT_TRUE(proxy.hasUser);
    EXPECT_EQ(proxy.user, "j@ne");
    EXPECT_EQ(proxy.password, "p:ss");
}

TEST(NoProxyTest, ExemptsNamesSubdomainsAndRanges) {
    struct Row {
        const char* list;
        const char* host;
        bool exempt;
    };
    const Row rows[] = {
        {"*", "anything.example", true},
        {" * ", "anything.example", true},
        {"plix.example", "plix.example", true},
        {"plix.example", "www.PLIX.example", true},
        {".plix.example", "www.plix.example", true},
        {".plix.example", "plix.example", true},
        {"plix.example", "notplix.example", false},
        {"www.plix.example", "plix.example", false},
        {"localhost, plix.example", "www.plix.example", true},
        {"localhost plix.example", "www.plix.example", true},
        {"a.example,,b.example", "b.example", true},
        {"*.plix.example", "www.plix.example", false},
        {"www.plix.example.", "www.plix.example", true},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.1", "10.0.0.2", false},
        {"10.0.0.0/8", "10.200.3.4", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.0/24", "192.168.1.77", true},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"10.0.0.0/33", "10.0.0.1", false},
        {"10.0.0.0/8", "ten.example", false},
        {"", "plix.example", false},
        {",", "plix.example", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(platform::NoProxyExempts(row.list, row.host), row.exempt)
            << "'" << row.list << "' for " << row.host;
    }
}

class ProxyForTest : public ::testing::Test {
protected:
    // The proxy for http://www.plix.example/ under `variables`; "-" when none, "!" when refused.
    std::string Pick(std::map<std::string, std::string> variables) {
        HttpUrl url;
        std::string error;
        EXPECT_TRUE(platform::ParseHttpUrl("http://www.plix.example/", &url, &error));
        std::optional<HttpUrl> proxy;
        const bool ok = platform::ProxyFor(
            url,
            [&](const char* name) -> const char* {
                auto found = variables.find(name);
                return found == variables.end() ? nullptr : found->second.c_str();
            },
            &proxy, &error);
        if (!ok)
            return "!";
        return proxy ? proxy->host + ":" + std::to_string(proxy->port) : "-";
    }
};

TEST_F(ProxyForTest, PicksTheVariableCurlWould) {
    EXPECT_EQ(Pick({}), "-");
    EXPECT_EQ(Pick({{"http_proxy", "a:1"}}), "a:1");
    EXPECT_EQ(Pick({{"HTTP_PROXY", "a:1"}}), "-") << "the upper-case name is not trusted";
    EXPECT_EQ(Pick({{"all_proxy", "b:2"}}), "b:2");
    EXPECT_EQ(Pick({{"ALL_PROXY", "c:3"}}), "c:3");
    EXPECT_EQ(Pick({{"http_proxy", "a:1"}, {"all_proxy", "b:2"}}), "a:1");
    EXPECT_EQ(Pick({{"all_proxy", "b:2"}, {"ALL_PROXY", "c:3"}}), "b:2");
    EXPECT_EQ(Pick({{"http_proxy", ""}}), "-");
    EXPECT_EQ(Pick({{"https_proxy", "d:4"}}), "-") << "not for an http:// URL";
}

TEST_F(ProxyForTest, NoProxyAndBadAddresses) {
    EXPECT_EQ(Pick({{"http_proxy", "a:1"}, {"no_proxy", "plix.example"}}), "-");
    EXPECT_EQ(Pick({{"http_proxy", "a:1"}, {"NO_PROXY", "*"}}), "-");
    EXPECT_EQ(Pick({{"http_proxy", "a:1"}, {"no_proxy", "other.example"}, {"NO_PROXY", "*"}}),
              "a:1")
        << "the lower-case list wins when both are set";
    EXPECT_EQ(Pick({{"http_proxy", "socks5://a:1"}}), "!");
    EXPECT_EQ(Pick({{"http_proxy", "socks5://a:1"}, {"no_proxy", "*"}}), "-");
}

TEST(HttpGetRequestTest, OriginFormToTheServerAbsoluteFormToAProxy) {
    HttpUrl url;
    std::string error;
    ASSERT_TRUE(platform::ParseHttpUrl("http://www.plix.example:8080/index?a=1", &url, &error));
    EXPECT_EQ(platform::HttpGetRequest(url, nullptr, "Example"),
              "GET /index?a=1 HTTP/1.1\r\n"
              "Host: www.plix.example:8080\r\n"
              "User-Agent: Example\r\n"
              "Accept: */*\r\n"
              "Cache-Control: no-cache\r\n"
              "Pragma: no-cache\r\n"
              "Connection: close\r\n\r\n");

    HttpUrl proxy;
    ASSERT_TRUE(platform::ParseProxy("http://Aladdin:open%20sesame@proxy:3128", &proxy, &error));
    const std::string head = platform::HttpGetRequest(url, &proxy, "Example");
    EXPECT_EQ(head.rfind("GET http://www.plix.example:8080/index?a=1 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"),
              std::string::npos)
        << head;

    ASSERT_TRUE(platform::ParseProxy("proxy:3128", &proxy, &error));
    EXPECT_EQ(platform::HttpGetRequest(url, &proxy, "Example").find("Proxy-Authorization"),
              std::string::npos);
}

TEST(StatusLineTest, AnyHttpStatusLineIsAnAnswer) {
    for (const char* answer :
         {"HTTP/1.1 200 OK\r\n", "HTTP/1.0 404", "HTTP/2 500 ", "http/1.1 301"})
        EXPECT_TRUE(platform::StartsWithStatusLine(answer)) << answer;
    for (const char* answer : {"", "HTTP/1.1", "HTTP/1.1 20", "HTTP/1.1 OK", "SSH-2.0-OpenSSH\r\n",
                               "<html>", "HTTP/x.1 200", " HTTP/1.1 200"})
        EXPECT_FALSE(platform::StartsWithStatusLine(answer)) << answer;
}

// How far an answer read to its end has come, from its head and as much of it as arrived.
TEST(ReadHttpAnswerTest, ReadsTheBodyItsHeadAnnounces) {
    using State = platform::HttpAnswerState;
    struct Row {
        const char* name;
        std::string received;
        bool closed;
        State state;
        int status;
        std::string body;
    };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const Row rows[] = {
        {"length", head + "Content-Length: 5\r\n\r\nhello", false, State::Whole, 200, "hello"},
        {"length, more after it", head + "Content-Length: 2\r\n\r\nhello", false, State::Whole, 200,
         "he"},
        {"length, not all in", head + "content-length:  5 \r\n\r\nhel", false, State::Incomplete},
        {"length, cut short", head + "Content-Length: 5\r\n\r\nhel", true, State::Incomplete},
        {"length over the bound", head + "Content-Length: 17\r\n\r\n", false, State::TooLarge},
        {"length not a number", head + "Content-Length: 5x\r\n\r\nhello", false, State::Malformed},
        {"two lengths", head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello", false,
         State::Malformed},
        {"to the close", head + "\r\nhello", true, State::Whole, 200, "hello"},
        {"to the close, still open", head + "\r\nhello", false, State::Incomplete},
        {"to the close, over the bound", head + "\r\n" + std::string(17, 'x'), false,
         State::TooLarge},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n3;x=1\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
         false, State::Whole, 200, "hello"},
        {"chunked, trailer",
         head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX: 1\r\n\r\n", false,
         State::Whole, 200, "hello"},
        {"chunked, last chunk not in", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         true, State::Incomplete},
        {"chunked over the bound",
         head + "Transfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n9\r\n123456789\r\n0\r\n\r\n",
         false, State::TooLarge},
        {"chunk size not hex", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         State::Malformed},
        {"chunk without its line end", head + "Transfer-Encoding: chunked\r\n\r\n2\r\nhelo", false,
         State::Malformed},
        {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Whole, 204, ""},
        {"404 with a body", "HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno", false,
         State::Whole, 404, "no"},
        {"head not all in", "HTTP/1.1 200 OK\r\nContent-Le", false, State::Incomplete},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, State::Malformed},
        {"no status", "HTTP/1.1 020 OK\r\n\r\n", true, State::Malformed},
        {"head too long", "HTTP/1.1 200 OK\r\n" + std::string(9000, 'x'), false, State::Malformed},
    };
    for (const Row& row : rows) {
        platform::HttpAnswer answer;
        EXPECT_EQ(platform::ReadHttpAnswer(row.received, row.closed, 16, &answer), row.state)
            << row.name;
        if (row.state == State::Whole) {
            EXPECT_EQ(answer.status, row.status) << row.name;
            EXPECT_EQ(answer.body, row.body) << row.name;
        }
    }
}

}  // namespace
