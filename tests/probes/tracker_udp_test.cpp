/*
 * Exercises the tracker probe from the client side. Each TrackerUdp test points the fixture's
 * context at a ScriptedTracker and runs CheckServerUdp or PingServer through Env(). It then checks
 * the returned code, the fixture's log posts and clock pauses, the exact requests the tracker
 * received, and whether open descriptors balance. On Linux, a table-driven test also feeds
 * hand-built sock_extended_err records to platform::IsRefusalFrom to pin down which queued ICMP
 * errors count as the tracker's own refusal.
 */
#ifndef _WIN32
#include <time.h>
// errqueue.h wants timespec declared first.
#include <linux/errqueue.h>
#endif

#include <chrono>

#include "platform/net.h"
#include "platform/udp_errors.h"
#include "scripted_peers.h"
#include "wire/probe_request.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds the bytes the probe must send for this peer id and copies them into a string, so that the
// result compares directly with the entries of ScriptedTracker::Requests().
std::string RequestWith(const char* peerId) {
    ProbeRequest r = BuildProbeRequest(peerId);
    return std::string(r.begin(), r.end());
}

class TrackerUdp : public ProbeFixture {
protected:
    // Only the port is redirected; the tracker host stays whatever the fixture set up.
    void Aim(const ScriptedTracker& tracker) { context_.endpoints.trackerPort = tracker.Port(); }
};

// A zero-length datagram still counts as an answer. There must be no log post and no pause, so the
// probe neither retried nor waited, and the tracker saw exactly one request.
TEST_F(TrackerUdp, EmptyAnswerToTheFirstRequest) {
    // The peerid from this config is the one the single recorded request must carry, as checked
    // against RequestWith("ABCDE") below.
    WriteConfig("[PLIXTERMINAL]\npeerid=ABCDE\n");
    // The script ignores the request index and answers every request, at the address it came from,
    // with an empty payload.
    ScriptedTracker tracker(
        [](ScriptedTracker& t, size_t, const sockaddr_in& from) { t.Answer(from, ""); });
    Aim(tracker);
    EXPECT_EQ(Env().CheckServerUdp(), CHECK_UDP_OK);
    EXPECT_TRUE(log_.Posts().empty());
    EXPECT_TRUE(clock_.Pauses().empty());
    EXPECT_EQ(tracker.Requests(), std::vector<std::string>{RequestWith("ABCDE")});
}

// A 1500-byte answer is still accepted as an answer, with nothing logged.
TEST_F(TrackerUdp, OversizedAnswerCounts) {
    ScriptedTracker tracker([](ScriptedTracker& t, size_t, const sockaddr_in& from) {
        t.Answer(from, std::string(1500, 'z'));
    });
    Aim(tracker);
    EXPECT_EQ(Env().CheckServerUdp(), CHECK_UDP_OK);
    EXPECT_TRUE(log_.Posts().empty());
}

#ifndef _WIN32
// Linux only: Windows cannot tell whose refusal it is, and waits for an answer until its
// time-out (docs/WINDOWS.md); SlowProbe.PortUnreachableIsNoAnswerOnWindows waits that out.
TEST_F(TrackerUdp, PortUnreachableIsAnAnswer) {
    // Nothing answers on this port, so on Linux the datagram comes back as a port-unreachable
    // error, and that must end the wait at once.
    context_.endpoints.trackerPort = FreeLoopbackPort(SOCK_DGRAM);
    // Counted before the probe so the later comparison shows the probe's socket was closed even on
    // the refusal path.
    const size_t before = OpenDescriptors();
    const auto start = Clock::now();
    EXPECT_EQ(Env().CheckServerUdp(), CHECK_UDP_OK);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "the refusal ended the wait";
    EXPECT_TRUE(log_.Posts().empty());
    EXPECT_EQ(OpenDescriptors(), before) << "the socket is closed";
}
#endif

// One row per kind of stranger: another port on the tracker's own address, or another address
// entirely.
struct StrangerRow {
    const char* name;
    uint32_t address;  // host order; 0: the tracker's own address, another port
};

class AnswerFromElsewhere : public TrackerUdp, public ::testing::WithParamInterface<StrangerRow> {};

// A stranger answers at once, the tracker itself 300 ms later: had the stranger counted, the
// probe would have returned before the tracker's answer.
TEST_P(AnswerFromElsewhere, IsIgnored) {
    // Filled in by BindLoopback with the port the kernel chose, which differs from the tracker's.
    uint16_t strangerPort = 0;
    // Row address 0 means the stranger binds on INADDR_LOOPBACK itself, the tracker's address, so
    // only the port tells them apart.
    const uint32_t strangerAddress = GetParam().address ? GetParam().address : INADDR_LOOPBACK;
    int stranger = BindLoopback(SOCK_DGRAM, strangerAddress, &strangerPort);
    ASSERT_GE(stranger, 0);
    ScriptedTracker tracker([&](ScriptedTracker& t, size_t, const sockaddr_in& from) {
        // The stranger's datagram goes to the probe's source address before the tracker's answer,
        // so it is the first thing the probe can receive.
        test_sockets::SendTo(stranger, "x", from);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        t.Answer(from, "ok");
    });
    Aim(tracker);
    const auto start = Clock::now();
    EXPECT_EQ(Env().CheckServerUdp(), CHECK_UDP_OK);
    // At least 300 ms means the probe was still waiting when the tracker answered, so the
    // stranger's datagram did not end the wait.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(log_.Posts().empty()) << "answered within the first receive";
    // A single request shows the stranger's datagram caused no resend.
    EXPECT_EQ(tracker.Requests().size(), 1u);
    test_sockets::Close(stranger);
}

// The lambda turns each row's name into the test name, giving
// AnswerFromElsewhere.IsIgnored/OtherPort and /OtherAddress.
INSTANTIATE_TEST_SUITE_P(Rows, AnswerFromElsewhere,
                         ::testing::Values(StrangerRow{"OtherPort", 0},
                                           StrangerRow{"OtherAddress", 0x7F000002}),
                         [](const auto& info) { return std::string(info.param.name); });

// When the tracker name does not resolve, the probe must return CHECK_TRACKER_UNRESOLVED without
// opening a descriptor, posting a log entry or pausing.
TEST_F(TrackerUdp, NameNotResolvedOpensNothing) {
    context_.endpoints.trackerHost = UnresolvableName();
    const size_t before = OpenDescriptors();
    EXPECT_EQ(Env().CheckServerUdp(), CHECK_TRACKER_UNRESOLVED);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(log_.Posts().empty());
    EXPECT_TRUE(clock_.Pauses().empty());
}

// The echo path must fail on resolution before it asks for an echo service. The factory is
// replaced with one that only records the call and hands back an empty pointer, and the test
// requires it never to run.
TEST_F(TrackerUdp, EchoNameNotResolvedOpensNothing) {
    context_.endpoints.trackerHost = UnresolvableName();
    bool opened = false;
    context_.openEchoService = [&] {
        opened = true;
        return std::unique_ptr<platform::EchoService>();
    };
    EXPECT_EQ(Env().PingServer(), CHECK_TRACKER_UNRESOLVED);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(clock_.Pauses().empty());
}

#ifndef _WIN32
// Which queued ICMP errors count as the tracker refusing the probe: Linux only, the only
// system that says who refused.
struct RefusalRow {
    const char* name;
    uint8_t origin;
    uint32_t offender;  // host order; 0: none given
    uint32_t destination;
    uint16_t destinationPort;
    bool counts;
};

// Makes gtest print a row by its name alone instead of dumping its fields.
void PrintTo(const RefusalRow& row, std::ostream* os) {
    *os << row.name;
}

class RefusalFromTracker : public ::testing::TestWithParam<RefusalRow> {};

// The tracker and the error fields are fixed; only the origin, the offender and the destination
// vary by row. A row offender of 0 passes a null offender pointer.
TEST_P(RefusalFromTracker, OnlyTheTrackerAboutItsPort) {
    const RefusalRow& row = GetParam();
    // The address IsRefusalFrom must match: tracker host, port 80.
    const sockaddr_in tracker = platform::MakeAddress(in_addr{htonl(0x0A000001)}, 80);
    sock_extended_err error{};
    error.ee_errno = ECONNREFUSED;
    error.ee_origin = row.origin;
    error.ee_type = 3;
    error.ee_code = 3;
    const sockaddr_in offender = platform::MakeAddress(in_addr{htonl(row.offender)}, 0);
    const sockaddr_in destination =
        platform::MakeAddress(in_addr{htonl(row.destination)}, row.destinationPort);
    EXPECT_EQ(
        platform::IsRefusalFrom(tracker, error, row.offender ? &offender : nullptr, destination),
        row.counts);
}

// Only the first row is true: ICMP origin, the offender equal to the tracker, and the destination
// equal to the tracker's address and port. Changing any one of these, or leaving out the offender,
// makes the error not count.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusalFromTracker,
    ::testing::Values(
        RefusalRow{"TrackerRefusesItsPort", SO_EE_ORIGIN_ICMP, 0x0A000001, 0x0A000001, 80, true},
        RefusalRow{"RouterOnTheWay", SO_EE_ORIGIN_ICMP, 0x0A0000FE, 0x0A000001, 80, false},
        RefusalRow{"AboutAnotherPort", SO_EE_ORIGIN_ICMP, 0x0A000001, 0x0A000001, 81, false},
        RefusalRow{"AboutAnotherHost", SO_EE_ORIGIN_ICMP, 0x0A000001, 0x0A000002, 80, false},
        RefusalRow{"NoOffenderGiven", SO_EE_ORIGIN_ICMP, 0, 0x0A000001, 80, false},
        RefusalRow{"LocalError", SO_EE_ORIGIN_LOCAL, 0x0A000001, 0x0A000001, 80, false}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
