// The callback role as a client meets it, on loopback: the real daemon calls back to a port the
// test listens on, over TCP and UDP, and refuses, drops or bounds whatever else comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "server_process.h"
#include "wire/callback_message.h"

namespace {

using std::chrono::steady_clock;

// The nonce every well-formed request carries. The server must echo it back unchanged over TCP and
// as the single UDP datagram, and the TCP and UDP echoes together must stay shorter than the
// request.
constexpr callback::Nonce kNonce = {0x6e, 0x01, 0x9c, 0xf2, 0x3a, 0x55, 0x07, 0xb8,
                                    0xd4, 0x21, 0x90, 0x4f, 0xee, 0x12, 0x7c, 0x33};

// Builds an IPv4 address from dotted text; the port is given in host order.
sockaddr_in Address(const char* address, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address, &addr.sin_addr);
    return addr;
}

// SO_REUSEADDR is set before bind. Port 0 lets the kernel choose. A failed bind gives an invalid
// Socket, and the fd is closed as the local goes out of scope.
Socket BoundSocket(int type, const char* address, uint16_t port) {
    Socket s(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    int on = 1;
    setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = Address(address, port);
    if (bind(s.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return Socket();
    return s;
}

// Reads back the port the kernel assigned after a bind to port 0.
uint16_t LocalPort(const Socket& s) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// What a client listens with on its internal port: TCP and UDP on one port of 127.0.0.1.
struct ClientPort {
    Socket tcp;
    Socket udp;
    uint16_t port = 0;
};

// TCP takes a kernel-chosen port first, then UDP must bind the same number, which may already be
// in use. So the pair is retried up to 20 times, and port 0 is returned when every attempt fails;
// callers assert against that. The backlog goes straight to listen, so 0 is allowed.
ClientPort ListenOnOnePort(int backlog = 8) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        ClientPort client;
        client.tcp = BoundSocket(SOCK_STREAM, "127.0.0.1", 0);
        client.port = LocalPort(client.tcp);
        client.udp = BoundSocket(SOCK_DGRAM, "127.0.0.1", client.port);
        if (client.udp.Valid() && listen(client.tcp.Fd(), backlog) == 0)
            return client;
    }
    return ClientPort();
}

// A port on 127.0.0.1 where nothing listens over TCP.
uint16_t ClosedPort() {
    Socket s = BoundSocket(SOCK_STREAM, "127.0.0.1", 0);
    return LocalPort(s);
}

struct Accepted {
    Socket socket;
    std::string peerAddress;
};

// Waits for a pending connection up to the timeout; nothing pending, or a poll error, gives
// nullopt. The peer address is kept as text for comparison.
std::optional<Accepted> Accept(const Socket& listener, Millis timeout) {
    pollfd p{listener.Fd(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    Socket s(accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return Accepted{std::move(s), text};
}

struct Datagram {
    Bytes bytes;
    std::string from;  // "addr:port"
};

// Polls first so a silent port yields nullopt instead of blocking. A datagram over 2048 bytes
// would be truncated. The sender is rendered as "addr:port" to compare with expected strings.
std::optional<Datagram> RecvFrom(const Socket& udp, Millis timeout) {
    pollfd p{udp.Fd(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    Bytes buffer(2048);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(udp.Fd(), buffer.data(), buffer.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{buffer, std::string(text) + ":" + std::to_string(ntohs(from.sin_port))};
}

// A well-formed request naming only a port, always with kNonce.
std::string Request(uint16_t port) {
    return callback::BuildRequest({port, kNonce});
}

// Sends `request` to the callback role from `source` and reads until the server closes.
Received Ask(uint16_t callbackPort, const std::string& request, const char* source = "127.0.0.1") {
    // A failed connect or bind yields Error with no bytes, so a test's answer comparison fails
    // instead of hanging.
    Socket s = ConnectTcpFrom(source, callbackPort);
    if (!s.Valid())
        return {RecvStatus::Error, {}};
    SendAll(s, ToBytes(request));
    return RecvUntilClosed(s, Millis(5000));
}

std::string Answer(const callback::Answer& answer) {
    return callback::BuildAnswer(answer);
}

// The expected answer when nothing is refused and the TCP callback connected.
const std::string kConnected =
    Answer({callback::Refusal::None, callback::TcpResult::Connected, true});

// Each test gets a fresh daemon. TearDown sends SIGTERM and requires exit status 0, so every test
// also checks for a clean shutdown.
class CallbackTest : public testing::Test {
protected:
    void SetUp() override { Start({}); }
    void TearDown() override {
        server_.Signal(SIGTERM);
        EXPECT_EQ(server_.WaitExit(), 0);
    }

    void Start(const std::vector<std::string>& extra) {
        // The 0.5 s callback time-out bounds the Timeout test; the 0.5 s request time-out closes
        // the Unfinished drop case. Port 0 lets the daemon pick, and the chosen port is read back
        // by role name.
        std::vector<std::string> args = {"--callback",  "127.0.0.1:0", "--callback-timeout", "0.5",
                                         "--log-level", "debug",       "--request-timeout",  "0.5"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(server_.Start(args));
        port_ = server_.Port("callback");
        ASSERT_NE(port_, 0);
    }

    ServerProcess server_;
    uint16_t port_ = 0;
};

TEST_F(CallbackTest, ReachesTheRequestersPortOverTcpAndUdpWithTheNonce) {
    ClientPort client = ListenOnOnePort();
    ASSERT_NE(client.port, 0);
    const std::string request = Request(client.port);
    Received answer = Ask(port_, request);
    EXPECT_EQ(ToText(answer.bytes), kConnected);
    EXPECT_EQ(answer.status, RecvStatus::Closed);

    const Bytes nonce(kNonce.begin(), kNonce.end());
    auto accepted = Accept(client.tcp, Millis(2000));
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->peerAddress, "127.0.0.1") << "from the callback's own address";
    Received overTcp = RecvUntilClosed(accepted->socket, Millis(2000));
    EXPECT_EQ(overTcp.status, RecvStatus::Closed);
    EXPECT_EQ(overTcp.bytes, nonce);

    auto datagram = RecvFrom(client.udp, Millis(2000));
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->bytes, nonce);
    // The datagram must come from the daemon's callback port itself, not from an ephemeral one.
    EXPECT_EQ(datagram->from, "127.0.0.1:" + std::to_string(port_));
    EXPECT_FALSE(RecvFrom(client.udp, Millis(100)).has_value()) << "one datagram only";
    // Nothing is amplified: what reaches the port, both ways together, is less than the request.
    EXPECT_LT(overTcp.bytes.size() + datagram->bytes.size(), request.size());

    // The debug log line must record both results and the destination, built from the requester's
    // address and the requested port.
    EXPECT_TRUE(server_.WaitForLine({"event=callback ", "tcp=connected", "udp=sent",
                                     "to=127.0.0.1:" + std::to_string(client.port)}));
    auto stats = server_.Stats();
    EXPECT_EQ(stats["callback_requests"], 1u);
    EXPECT_EQ(stats["callback_refused"], 0u);
}

// The request names a port only; the address is always the one the request came from.
TEST_F(CallbackTest, GoesOnlyToTheAddressTheRequestCameFrom) {
    ClientPort client = ListenOnOnePort();  // on 127.0.0.1 only
    ASSERT_NE(client.port, 0);
    Received answer = Ask(port_, Request(client.port), "127.0.0.2");
    EXPECT_EQ(ToText(answer.bytes),
              Answer({callback::Refusal::None, callback::TcpResult::Refused, true}));
    EXPECT_TRUE(server_.WaitForLine(
        {"event=callback ", "to=127.0.0.2:" + std::to_string(client.port), "tcp=refused"}));
    EXPECT_FALSE(Accept(client.tcp, Millis(200)).has_value());
    EXPECT_FALSE(RecvFrom(client.udp, Millis(100)).has_value());
}

TEST_F(CallbackTest, ClosedPortIsReportedRefused) {
    Received answer = Ask(port_, Request(ClosedPort()));
    EXPECT_EQ(ToText(answer.bytes),
              Answer({callback::Refusal::None, callback::TcpResult::Refused, true}));
}

TEST_F(CallbackTest, ListenerThatNeverAcceptsTimesOutWithinTheBound) {
    // A listener never accepting, its queue full with one connection: the kernel drops the
    // callback's SYNs as a silent host would.
    ClientPort client = ListenOnOnePort(0);
    ASSERT_NE(client.port, 0);
    // The one connection that fills the queue left by backlog 0; it is held open for the whole
    // test.
    Socket filler = ConnectTcp(client.port);
    ASSERT_TRUE(filler.Valid());

    auto start = steady_clock::now();
    // The first request runs in the background because it blocks for the whole callback time-out.
    auto first = std::async(std::launch::async, [&] { return Ask(port_, Request(client.port)); });
    // Gives the first callback time to start, so the second request from the same source finds it
    // still running and gets Busy.
    std::this_thread::sleep_for(Millis(150));
    // One callback per source at a time.
    EXPECT_EQ(ToText(Ask(port_, Request(client.port)).bytes), Answer({callback::Refusal::Busy}));
    Received answer = first.get();
    auto elapsed = steady_clock::now() - start;
    EXPECT_EQ(ToText(answer.bytes),
              Answer({callback::Refusal::None, callback::TcpResult::Timeout, true}));
    // The lower bound matches the 0.5 s callback time-out set in Start, with slack; the upper
    // bound shows the wait is bounded.
    EXPECT_GE(elapsed, Millis(450));
    EXPECT_LT(elapsed, Millis(2500));
}

TEST_F(CallbackTest, OwnPortIsNeverCalled) {
    // A request naming the daemon's own callback port is refused outright, and that refusal counts
    // in callback_refused.
    EXPECT_EQ(ToText(Ask(port_, Request(port_)).bytes), Answer({callback::Refusal::Port}));
    EXPECT_EQ(server_.Stats()["callback_refused"], 1u);
}

struct DroppedCase {
    const char* name;
    std::string bytes;
};

// gtest prints only the case name, so the Oversized row's 20000 bytes are not dumped.
void PrintTo(const DroppedCase& row, std::ostream* os) {
    *os << row.name;
}

class CallbackDropTest : public CallbackTest, public testing::WithParamInterface<DroppedCase> {};

// Whatever the request holds, nothing but a well-formed request makes the server call anyone:
// the connection closes unanswered and the test's port hears nothing.
TEST_P(CallbackDropTest, ClosesUnansweredAndCallsNoOne) {
    ClientPort client = ListenOnOnePort();
    ASSERT_NE(client.port, 0);
    std::string bytes = GetParam().bytes;
    const std::string port = std::to_string(client.port);
    // Every PORT placeholder becomes the test listener's port, so a wrongly accepted request would
    // reach a real listener and be caught. The search restarts from the beginning each time, which
    // ends because the digits never contain PORT.
    for (size_t at; (at = bytes.find("PORT")) != std::string::npos;)
        bytes.replace(at, 4, port);
    Received answer = Ask(port_, bytes);
    // The daemon must close the connection itself within Ask's 5 s, including the Unfinished case,
    // which only the request time-out ends.
    EXPECT_NE(answer.status, RecvStatus::TimedOut);
    EXPECT_TRUE(answer.bytes.empty()) << ToText(answer.bytes);
    EXPECT_FALSE(Accept(client.tcp, Millis(100)).has_value());
    EXPECT_FALSE(RecvFrom(client.udp, Millis(50)).has_value());
    EXPECT_TRUE(server_.WaitForLine({"event=callback_dropped"}));
    auto stats = server_.Stats();
    EXPECT_EQ(stats["callback_dropped"], 1u);
    // Dropped input is counted apart: it never appears in callback_requests.
    EXPECT_EQ(stats["callback_requests"], 0u);
}

// The nonce in the text form used by hand-written request lines. ShortNonce drops its first four
// characters, and Unfinished keeps only ten.
const std::string kHex = "6e019cf23a5507b8d421904fee127c33";

INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackDropTest,
    testing::Values(
        DroppedCase{"NamesAnAddress", "LINKSURVEY-CALLBACK 1 127.0.0.1:PORT " + kHex + "\n"},
        DroppedCase{"AddsAnAddress", "LINKSURVEY-CALLBACK 1 PORT " + kHex + " 127.0.0.1\n"},
        DroppedCase{"PortZero", "LINKSURVEY-CALLBACK 1 0 " + kHex + "\n"},
        DroppedCase{"ShortNonce", "LINKSURVEY-CALLBACK 1 PORT " + kHex.substr(4) + "\n"},
        DroppedCase{"TwoRequests", "LINKSURVEY-CALLBACK 1 PORT " + kHex +
                                       "\nLINKSURVEY-CALLBACK 1 PORT " + kHex + "\n"},
        DroppedCase{"HttpRequest", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        DroppedCase{"Oversized", std::string(20000, 'A')},
        // Half a request, then silence: the request time-out closes it.
        DroppedCase{"Unfinished", "LINKSURVEY-CALLBACK 1 PORT " + kHex.substr(0, 10)}),
    [](const testing::TestParamInfo<DroppedCase>& info) { return std::string(info.param.name); });

TEST(CallbackLimits, TooManyRequestsFromOneSourceAreRefused) {
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--callback", "127.0.0.1:0", "--callback-per-minute", "2"}));
    uint16_t port = server.Port("callback");
    ASSERT_NE(port, 0);
    const std::string refused =
        Answer({callback::Refusal::None, callback::TcpResult::Refused, true});
    const uint16_t closed = ClosedPort();
    EXPECT_EQ(ToText(Ask(port, Request(closed), "127.0.0.2").bytes), refused);
    EXPECT_EQ(ToText(Ask(port, Request(closed), "127.0.0.2").bytes), refused);
    EXPECT_EQ(ToText(Ask(port, Request(closed), "127.0.0.2").bytes),
              Answer({callback::Refusal::RateLimit}));
    // Another source has its own allowance.
    EXPECT_EQ(ToText(Ask(port, Request(closed), "127.0.0.3").bytes), refused);
    auto stats = server.Stats();
    EXPECT_EQ(stats["callback_requests"], 4u);
    EXPECT_EQ(stats["callback_refused"], 1u);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitExit(), 0);
}

}  // namespace
