// The daemon as its operators and the checks meet it: a child process on loopback ports.
#include <signal.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "server_process.h"
#include "wire/envelope.h"

namespace {

using std::chrono::steady_clock;

// A well-formed 28-byte probe with "ABCDE" written from byte 8 on.
Bytes ProbeRequest() {
    Bytes probe(28, 0);
    probe[1] = 28;
    probe[2] = 3;
    probe[3] = 3;
    std::string peer = "ABCDE";
    std::copy(peer.begin(), peer.end(), probe.begin() + 8);
    return probe;
}

// Bytes rising by 7 from seed and wrapping at 256, so Filled(28, 9) starts 9, 16, 23 and is not
// taken as a probe.
Bytes Filled(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Every role on loopback, debug log, short idle time-out.
class ServerTest : public testing::Test {
protected:
    // Every role listens on port 0 so the kernel picks free ports, and Port reads them back from
    // the listening lines. The 0.3 s idle time-out is the one the idle test measures against.
    void SetUp() override {
        ASSERT_TRUE(server_.Start({"--home", "127.0.0.1:0", "--tracker", "127.0.0.1:0", "--agent",
                                   "127.0.0.1:0", "--relay", "127.0.0.1:0", "--idle-timeout", "0.3",
                                   "--log-level", "debug", "--tracker-rate", "0"}));
        home_ = server_.Port("home");
        tracker_ = server_.Port("tracker");
        agent_ = server_.Port("agent");
        relay_ = server_.Port("relay");
        ASSERT_NE(home_, 0);
        ASSERT_NE(tracker_, 0);
        ASSERT_NE(agent_, 0);
        ASSERT_NE(relay_, 0);
    }
    // Every test in the fixture also checks that SIGTERM ends the server with status 0.
    void TearDown() override {
        server_.Signal(SIGTERM);
        EXPECT_EQ(server_.WaitExit(), 0);
    }

    // A fresh connection for each request; the reply is whatever arrives until the connection
    // closes or 2 s pass.
    std::string HttpExchange(const std::string& request) {
        Socket s = ConnectTcp(home_);
        EXPECT_TRUE(SendAll(s, ToBytes(request)));
        return ToText(RecvUntilClosed(s, Millis(2000)).bytes);
    }

    ServerProcess server_;
    uint16_t home_ = 0, tracker_ = 0, agent_ = 0, relay_ = 0;
};

// Six datagrams are each off in one way: byte 3, the length at byte 1, one byte too few or too
// many, no bytes at all, or 1400 bytes. Only the final good probe is answered, no larger than its
// own 28 bytes, and a further 100 ms brings nothing. The counters split the seven into one probe
// and six ignored.
TEST_F(ServerTest, TrackerAnswersOnlyWellFormedProbes) {
    Socket udp = ConnectUdp(tracker_);
    Bytes wrongMagic = ProbeRequest();
    wrongMagic[3] = 4;
    Bytes wrongLength = ProbeRequest();
    wrongLength[1] = 27;
    Bytes shortProbe = ProbeRequest();
    shortProbe.pop_back();
    Bytes longProbe = ProbeRequest();
    longProbe.push_back(0);
    const std::vector<Bytes> ignored = {wrongMagic, wrongLength, shortProbe,
                                        longProbe,  Bytes{},     Filled(1400, 1)};
    for (const Bytes& datagram : ignored)
        SendDatagram(udp, datagram);
    SendDatagram(udp, ProbeRequest());

    // Loopback keeps the order: the first datagram back answers the last one sent.
    auto answer = RecvDatagram(udp, Millis(2000));
    ASSERT_TRUE(answer.has_value());
    EXPECT_GT(answer->size(), 0u);
    EXPECT_LE(answer->size(), 28u);
    EXPECT_FALSE(RecvDatagram(udp, Millis(100)).has_value());
    auto stats = server_.Stats();
    EXPECT_EQ(stats["tracker_probes"], 1u);
    EXPECT_EQ(stats["tracker_ignored"], ignored.size());
}

// A probe gets a short answer and then a close; 28 bytes that are not a probe get a close with no
// bytes at all. Both connections are counted, but only the first as a probe.
TEST_F(ServerTest, AgentAnswersTheProbeAndCloses) {
    Socket probe = ConnectTcp(agent_);
    ASSERT_TRUE(SendAll(probe, ProbeRequest()));
    Received answer = RecvUntilClosed(probe, Millis(2000));
    EXPECT_EQ(answer.status, RecvStatus::Closed);
    EXPECT_GT(answer.bytes.size(), 0u);
    EXPECT_LE(answer.bytes.size(), 28u);

    Socket notAProbe = ConnectTcp(agent_);
    ASSERT_TRUE(SendAll(notAProbe, Filled(28, 9)));
    Received nothing = RecvUntilClosed(notAProbe, Millis(2000));
    EXPECT_EQ(nothing.status, RecvStatus::Closed);
    EXPECT_TRUE(nothing.bytes.empty());

    auto stats = server_.Stats();
    EXPECT_EQ(stats["agent_connections"], 2u);
    EXPECT_EQ(stats["agent_probes"], 1u);
}

// Each piece must come back in a single read, byte for byte. The sizes sum to 4016, which
// relay_bytes must equal; relay_active is 1 because the socket is still open when the stats are
// asked for.
TEST_F(ServerTest, RelayAnswersEveryPieceWithAsManyBytes) {
    Socket s = ConnectTcp(relay_);
    // The step messages, the HTTP requests of the second protocol (726 the largest), envelope
    // sizes, and the client's whole receive buffer.
    const size_t sizes[] = {1, 5, 9, 17, 68, 70, 204, 268, 525, 542, 557, 726, 1024};
    uint64_t total = 0;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        Bytes piece = Filled(size, static_cast<uint8_t>(size));
        ASSERT_TRUE(SendAll(s, piece));
        Received echo = RecvOnce(s, Millis(2000));
        ASSERT_EQ(echo.status, RecvStatus::Data);
        EXPECT_EQ(echo.bytes, piece);
        total += size;
    }
    auto stats = server_.Stats();
    EXPECT_EQ(stats["relay_connections"], 1u);
    EXPECT_EQ(stats["relay_active"], 1u);
    EXPECT_EQ(stats["relay_bytes"], total);
}

// A RandomSource for building envelopes in the test.
class TestRandom : public platform::RandomSource {
public:
    // Values 0 to 32767 from an engine seeded with 42, so the envelope is the same on every run.
    int Draw() override { return static_cast<int>(engine_() % 32768); }

private:
    std::mt19937 engine_{42};
};

// The valid and the altered envelope are both echoed in full, but only the first counts as valid.
// The last check needs one relay_piece line holding all four fields at once.
TEST_F(ServerTest, RelayCountsValidAndMalformedEnvelopes) {
    TestRandom random;
    const uint8_t interested[] = {0, 0, 0, 1, 2};
    Envelope envelope = BuildEnvelope(interested, sizeof interested, random);
    ASSERT_NE(envelope.bytes, nullptr);
    Bytes valid(envelope.bytes.get(), envelope.bytes.get() + envelope.size);
    Bytes malformed = valid;
    malformed[12] ^= 0xff;  // inside the scrambled span: the key copy no longer matches

    Socket s = ConnectTcp(relay_);
    for (const Bytes& piece : {valid, malformed}) {
        ASSERT_TRUE(SendAll(s, piece));
        Received echo = RecvOnce(s, Millis(2000));
        ASSERT_EQ(echo.status, RecvStatus::Data);
        EXPECT_EQ(echo.bytes.size(), piece.size()) << "a malformed envelope is answered too";
    }
    auto stats = server_.Stats();
    EXPECT_EQ(stats["relay_envelopes_valid"], 1u);
    EXPECT_EQ(stats["relay_envelopes_invalid"], 1u);
    EXPECT_TRUE(server_.WaitForLine({"event=relay_piece", "form=envelope", "valid=yes", "step=3"}));
}

// Each silent connection must close, and not before 250 ms, a little under the 0.3 s idle
// time-out. The busy loop then spans 750 ms, well past that time-out, in gaps of 150 ms, and the
// connection stays open, so traffic restarts the idle clock.
TEST_F(ServerTest, SilentConnectionsAreClosedAfterTheIdleTimeout) {
    for (uint16_t port : {relay_, agent_, home_}) {
        SCOPED_TRACE(port);
        Socket s = ConnectTcp(port);
        auto start = steady_clock::now();
        Received r = RecvOnce(s, Millis(3000));
        EXPECT_EQ(r.status, RecvStatus::Closed);
        EXPECT_GE(steady_clock::now() - start, Millis(250));
    }
    // A relay connection in use is not idle.
    Socket busy = ConnectTcp(relay_);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(Millis(150));
        ASSERT_TRUE(SendAll(busy, Filled(10, 1)));
        ASSERT_EQ(RecvOnce(busy, Millis(1000)).status, RecvStatus::Data) << i;
    }
}

// page says whether the response must contain <html>.
struct HomeCase {
    const char* name;
    std::string request;
    const char* statusLine;
    bool page;
};

class HomeTest : public ServerTest, public testing::WithParamInterface<HomeCase> {};

// Only a prefix of the status line is compared, so for the 431 row the reason phrase is free.
TEST_P(HomeTest, Answers) {
    const HomeCase& c = GetParam();
    std::string response = HttpExchange(c.request);
    EXPECT_TRUE(response.starts_with(c.statusLine)) << response;
    EXPECT_EQ(response.find("<html>") != std::string::npos, c.page) << response;
}

// POST gets 405 with or without a 40000-byte body, bytes that are not HTTP get 400, and a header
// field of 9000 bytes gets 431.
INSTANTIATE_TEST_SUITE_P(
    Cases, HomeTest,
    testing::Values(
        HomeCase{"Get", "GET / HTTP/1.1\r\nHost: www\r\nConnection: close\r\n\r\n",
                 "HTTP/1.1 200 OK\r\n", true},
        HomeCase{"GetHttp10", "GET /index.html HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
        HomeCase{"Head", "HEAD / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n",
                 false},
        HomeCase{"Post", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
                 "HTTP/1.1 405 Method Not Allowed\r\n", false},
        HomeCase{"PostWithLargeBody",
                 "POST / HTTP/1.1\r\nContent-Length: 40000\r\n\r\n" + std::string(40000, 'b'),
                 "HTTP/1.1 405 Method Not Allowed\r\n", false},
        HomeCase{"Garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\n\n", 11),
                 "HTTP/1.1 400 Bad Request\r\n", false},
        HomeCase{"OversizeHeader",
                 "GET / HTTP/1.1\r\nX-Filler: " + std::string(9000, 'x') + "\r\n\r\n",
                 "HTTP/1.1 431 ", false}),
    [](const testing::TestParamInfo<HomeCase>& info) { return std::string(info.param.name); });

// Both requests go out in one send, and reading goes on until a second </html> shows. While there
// is none, the inner find returns npos and npos + 1 wraps to 0, so the outer search also finds
// nothing and the loop continues. A read that brings no data fails the test instead of looping.
TEST_F(ServerTest, HomeKeepsAliveAcrossPipelinedRequests) {
    Socket s = ConnectTcp(home_);
    ASSERT_TRUE(SendAll(s, ToBytes("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n")));
    std::string responses;
    while (responses.find("</html>", responses.find("</html>") + 1) == std::string::npos) {
        Received r = RecvOnce(s, Millis(2000), 65536);
        ASSERT_EQ(r.status, RecvStatus::Data) << responses;
        responses += ToText(r.bytes);
    }
    EXPECT_EQ(server_.Stats()["home_requests"], 2u);
}

// Twenty rounds send 1 to 3000 random bytes from a fixed seed to each TCP role, and up to 1400 of
// them to the tracker. A probe answered afterwards shows the tracker still works, and TearDown
// checks the exit.
TEST_F(ServerTest, SurvivesGarbageOnEveryRole) {
    std::mt19937 engine(7);
    for (int round = 0; round < 20; ++round) {
        Bytes junk(1 + engine() % 3000);
        for (auto& b : junk)
            b = static_cast<uint8_t>(engine());
        for (uint16_t port : {home_, agent_, relay_}) {
            Socket s = ConnectTcp(port);
            SendAll(s, junk);  // the server may close before taking it all
        }
        Socket udp = ConnectUdp(tracker_);
        SendDatagram(udp, Bytes(junk.begin(), junk.begin() + std::min<size_t>(junk.size(), 1400)));
    }
    Socket udp = ConnectUdp(tracker_);
    SendDatagram(udp, ProbeRequest());
    EXPECT_TRUE(RecvDatagram(udp, Millis(2000)).has_value());
}

// With a cap of 2, the two echoes prove both first connections were taken; the third then gets a
// close, an error or nothing within 2 s. Closing the first and waiting 100 ms lets the server see
// that close before the fourth arrives. Only the third counts as rejected.
TEST(ServerLimits, TurnsAwayConnectionsOverTheCap) {
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--relay", "127.0.0.1:0", "--max-connections", "2"}));
    uint16_t relay = server.Port("relay");
    ASSERT_NE(relay, 0);
    Socket first = ConnectTcp(relay);
    Socket second = ConnectTcp(relay);
    for (Socket* s : {&first, &second}) {
        ASSERT_TRUE(SendAll(*s, Filled(68, 1)));
        ASSERT_EQ(RecvOnce(*s, Millis(2000)).status, RecvStatus::Data);
    }
    Socket third = ConnectTcp(relay);
    EXPECT_NE(RecvOnce(third, Millis(2000)).status, RecvStatus::Data);

    first = Socket();  // frees a place
    std::this_thread::sleep_for(Millis(100));
    Socket fourth = ConnectTcp(relay);
    ASSERT_TRUE(SendAll(fourth, Filled(68, 1)));
    EXPECT_EQ(RecvOnce(fourth, Millis(2000)).status, RecvStatus::Data);
    EXPECT_EQ(server.Stats()["rejected"], 1u);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitExit(), 0);
}

TEST(ServerLimits, OneSourceCannotTakeEveryPlace) {
    ServerProcess server;
    ASSERT_TRUE(server.Start(
        {"--relay", "127.0.0.1:0", "--max-connections", "10", "--max-per-source", "2"}));
    uint16_t relay = server.Port("relay");
    ASSERT_NE(relay, 0);
    Socket first = ConnectTcpFrom("127.0.0.2", relay);
    Socket second = ConnectTcpFrom("127.0.0.2", relay);
    for (Socket* s : {&first, &second}) {
        ASSERT_TRUE(SendAll(*s, Filled(68, 1)));
        ASSERT_EQ(RecvOnce(*s, Millis(2000)).status, RecvStatus::Data);
    }
    Socket third = ConnectTcpFrom("127.0.0.2", relay);
    SendAll(third, Filled(68, 1));
    EXPECT_NE(RecvOnce(third, Millis(2000)).status, RecvStatus::Data);
    Socket other = ConnectTcpFrom("127.0.0.3", relay);
    ASSERT_TRUE(SendAll(other, Filled(68, 1)));
    EXPECT_EQ(RecvOnce(other, Millis(2000)).status, RecvStatus::Data);
    auto stats = server.Stats();
    EXPECT_EQ(stats["rejected_per_source"], 1u);
    EXPECT_EQ(stats["rejected"], 0u);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitExit(), 0);
}

// A short request time-out against a long idle one, so that what closes a connection here can
// only be the request clock.
class RequestClockTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            server_.Start({"--home", "127.0.0.1:0", "--agent", "127.0.0.1:0", "--relay",
                           "127.0.0.1:0", "--request-timeout", "0.4", "--idle-timeout", "5"}));
        home_ = server_.Port("home");
        agent_ = server_.Port("agent");
        relay_ = server_.Port("relay");
        ASSERT_NE(relay_, 0);
    }
    void TearDown() override {
        server_.Signal(SIGTERM);
        EXPECT_EQ(server_.WaitExit(), 0);
    }

    ServerProcess server_;
    uint16_t home_ = 0, agent_ = 0, relay_ = 0;
};

// One byte every 50 ms keeps the idle clock from firing, and by 0.4 s only about 8 bytes of each
// piece have been sent. The 627-byte header never ends, the 28-byte probe would take 1.4 s and the
// 525-byte relay piece over 26 s. After each byte the socket is drained without waiting until it
// reports anything but data. The close must come after 350 ms and before 2 s, and each role adds
// one request time-out.
TEST_F(RequestClockTest, ClosesConnectionsThatTrickle) {
    Bytes endlessHead = ToBytes("GET / HTTP/1.1\r\nHost: www\r\n");
    for (int i = 0; i < 100; ++i)
        endlessHead.insert(endlessHead.end(), {'X', ':', ' ', 'y', '\r', '\n'});
    Bytes piece = Filled(525, 3);
    piece[0] = 0, piece[1] = 0, piece[2] = 2, piece[3] = 13, piece[4] = 7;
    const struct {
        const char* role;
        uint16_t port;
        Bytes bytes;
    } rows[] = {
        {"home", home_, endlessHead}, {"agent", agent_, ProbeRequest()}, {"relay", relay_, piece}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.role);
        Socket s = ConnectTcp(row.port);
        auto start = steady_clock::now();
        bool closed = false;
        for (size_t i = 0;
             i < row.bytes.size() && !closed && steady_clock::now() - start < Millis(3000); ++i) {
            SendAll(s, Bytes{row.bytes[i]});
            std::this_thread::sleep_for(Millis(50));
            // The relay echoes every byte; anything but an echo is the close.
            RecvStatus status = RecvStatus::Data;
            while (status == RecvStatus::Data)
                status = RecvOnce(s, Millis(0)).status;
            closed = status == RecvStatus::Closed || status == RecvStatus::Error;
        }
        auto elapsed = steady_clock::now() - start;
        EXPECT_TRUE(closed);
        EXPECT_GE(elapsed, Millis(350));
        EXPECT_LT(elapsed, Millis(2000));
    }
    EXPECT_EQ(server_.Stats()["request_timeouts"], 3u);
}

// Two whole HTTP requests, 600 ms apart (longer than the 0.4 s request time-out), keep the
// connection open. The relay message and the probe each come in two parts 100 ms apart, under that
// time-out, and get their full answers; the agent's 8 bytes match the probe answer's size. No
// request time-out is counted.
TEST_F(RequestClockTest, SpareClientsThatPauseBetweenWholeRequests) {
    Socket home = ConnectTcp(home_);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(SendAll(home, ToBytes("GET / HTTP/1.1\r\nHost: www\r\n\r\n")));
        std::string reply;
        while (reply.find("</html>") == std::string::npos) {
            Received r = RecvOnce(home, Millis(2000), 65536);
            ASSERT_EQ(r.status, RecvStatus::Data) << "request " << i;
            reply += ToText(r.bytes);
        }
        std::this_thread::sleep_for(Millis(600));
    }

    // A message in two parts, a pause longer than the request time-out, another message.
    Socket relay = ConnectTcp(relay_);
    Bytes bitfield(70, 0);
    bitfield[3] = 70;
    bitfield[4] = 5;
    ASSERT_TRUE(SendAll(relay, Bytes(bitfield.begin(), bitfield.begin() + 30)));
    std::this_thread::sleep_for(Millis(100));
    ASSERT_TRUE(SendAll(relay, Bytes(bitfield.begin() + 30, bitfield.end())));
    EXPECT_EQ(RecvCount(relay, 70, Millis(2000)).size(), 70u);
    std::this_thread::sleep_for(Millis(600));
    ASSERT_TRUE(SendAll(relay, bitfield));
    EXPECT_EQ(RecvCount(relay, 70, Millis(2000)).size(), 70u);

    Socket agent = ConnectTcp(agent_);
    Bytes probe = ProbeRequest();
    ASSERT_TRUE(SendAll(agent, Bytes(probe.begin(), probe.begin() + 14)));
    std::this_thread::sleep_for(Millis(100));
    ASSERT_TRUE(SendAll(agent, Bytes(probe.begin() + 14, probe.end())));
    EXPECT_EQ(RecvCount(agent, 8, Millis(2000)).size(), 8u);
    EXPECT_EQ(server_.Stats()["request_timeouts"], 0u);
}

// Fifty probes at once against a burst of 5 and a rate of 1 per second, with answers read until
// 300 ms pass without one. Every datagram must be either answered or counted as rate limited.
TEST(ServerLimits, TrackerRateLimitsAFlood) {
    ServerProcess server;
    ASSERT_TRUE(
        server.Start({"--tracker", "127.0.0.1:0", "--tracker-rate", "1", "--tracker-burst", "5"}));
    uint16_t tracker = server.Port("tracker");
    ASSERT_NE(tracker, 0);
    Socket udp = ConnectUdp(tracker);
    for (int i = 0; i < 50; ++i)
        SendDatagram(udp, ProbeRequest());
    int answers = 0;
    while (RecvDatagram(udp, Millis(300)))
        ++answers;
    EXPECT_GE(answers, 5);
    EXPECT_LE(answers, 6);  // the burst, and at most one token refilled meanwhile
    auto stats = server.Stats();
    EXPECT_EQ(stats["tracker_probes"] + stats["tracker_rate_limited"], 50u);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitExit(), 0);
}

struct StopCase {
    const char* name;
    int signal;
};

void PrintTo(const StopCase& row, std::ostream* os) {
    *os << row.name;
}

class ServerStopTest : public testing::TestWithParam<StopCase> {};

// SIGTERM and SIGINT must each close the open relay connection, stop listening and exit 0. The log
// must end with a stats line followed by the stopped line.
TEST_P(ServerStopTest, ClosesConnectionsAndExitsZero) {
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--relay", "127.0.0.1:0", "--agent", "127.0.0.1:0"}));
    uint16_t relay = server.Port("relay");
    ASSERT_NE(relay, 0);
    Socket open = ConnectTcp(relay);
    ASSERT_TRUE(SendAll(open, Filled(68, 1)));
    ASSERT_EQ(RecvOnce(open, Millis(2000)).status, RecvStatus::Data);

    server.Signal(GetParam().signal);
    EXPECT_EQ(server.WaitExit(), 0);
    EXPECT_EQ(RecvOnce(open, Millis(2000)).status, RecvStatus::Closed);
    EXPECT_FALSE(ConnectTcp(relay).Valid()) << "nothing listens any more";
    auto lines = server.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("event=stats"), std::string::npos);
    EXPECT_NE(lines.back().find("event=stopped"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerStopTest,
                         testing::Values(StopCase{"SIGTERM", SIGTERM}, StopCase{"SIGINT", SIGINT}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

// The stats line brought by SIGUSR1 must name every counter, and with a 0.2 s interval another
// stats line must follow within 2 s with no signal. The needle holds level, event and the space
// after it together, so those fields must sit side by side in that order.
TEST(ServerStats, OneLineOnSigusr1AndAtTheInterval) {
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--relay", "127.0.0.1:0", "--stats-interval", "0.2"}));
    ASSERT_NE(server.Port("relay"), 0);
    auto stats = server.Stats();
    for (const char* key :
         {"home_requests", "tracker_probes", "tracker_ignored", "tracker_rate_limited",
          "agent_connections", "agent_probes", "relay_connections", "relay_active", "relay_bytes",
          "relay_envelopes_valid", "relay_envelopes_invalid", "errors"}) {
        EXPECT_EQ(stats.count(key), 1u) << key;
    }
    size_t from = server.LineCount();
    EXPECT_TRUE(server.WaitForLine({"level=info event=stats "}, Millis(2000), from));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitExit(), 0);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* errorPart;
};

void PrintTo(const UsageCase& row, std::ostream* os) {
    *os << row.name;
}

class ServerUsageTest : public testing::TestWithParam<UsageCase> {};

// Usage errors exit 2 with exactly one line on stderr, starting with the program name and holding
// the given phrase.
TEST_P(ServerUsageTest, ExitsTwoWithOneLine) {
    RunResult r = RunServer(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("linksurvey-server: ")) << r.err;
    EXPECT_NE(r.err.find(GetParam().errorPart), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerUsageTest,
    testing::Values(UsageCase{"UnknownOption", {"--relay", "127.0.0.1:0", "--bogus"}, "--bogus"},
                    UsageCase{"NoRole", {}, "no role"},
                    UsageCase{"BadAddress", {"--tracker", "localhost"}, "bad address"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// A socket holds a loopback port: TCP when it is taken for a second relay, UDP when it is taken
// for a tracker. The server must exit 2 with one line naming the address and saying it is in use.
// Since RunServer waits for the exit, the server cannot stay running.
TEST(ServerUsage, AddressInUseExitsTwo) {
    for (bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        uint16_t port = 0;
        Socket holder = BindAnyPort(tcp, &port);
        ASSERT_TRUE(holder.Valid());
        std::string addr = "127.0.0.1:" + std::to_string(port);
        // The first address binds, the second does not: nothing may stay bound or running.
        RunResult r = RunServer({"--relay", "127.0.0.1:0", tcp ? "--relay" : "--tracker", addr});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(addr), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// --help prints usage on stdout, exits 0 and leaves stderr empty.
TEST(ServerUsage, HelpGoesToStdout) {
    RunResult r = RunServer({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Usage: linksurvey-server")) << r.out;
    EXPECT_TRUE(r.err.empty());
}

}  // namespace
