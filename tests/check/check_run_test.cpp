// The check sequence with scripted checks and a recording clock: a whole run takes
// milliseconds, and both its log lines and its pauses can be asserted exactly.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "check/catalogue.h"
#include "check/check_run.h"
#include "support/log_recorder.h"
#include "support/recording_clock.h"

namespace {

// Catalogue text as a std::string, so expected log lines can be built with +.
std::string T(unsigned id) {
    return std::string(catalogue::Text(id));
}

// One value per check the sequence can call; the scripted environment records calls in this
// vocabulary.
enum Check { kNetwork, kUpnp, kUdp, kPing, kAgent, kP2P1, kP2P2, kP2P3 };

// One run's scripted behaviour; results overrides a check's passing code, and during lets a test
// change the run flags from inside a check, for example to simulate a close.
struct Script {
    int connectionType = 1;  // posted by the connectivity check; -1 posts nothing
    std::map<Check, int> results = {};
    std::function<void(Check, CheckRunFlags&)> during = {};  // runs inside each check
};

// Each check's passing code, used whenever the script names no result for it.
int DefaultResult(Check c) {
    switch (c) {
        case kNetwork:
            return CHECK_NETWORK_OK;
        case kUpnp:
            return CHECK_UPNP_OK;
        case kUdp:
            return CHECK_UDP_OK;
        case kPing:
            return CHECK_PING_OK;
        case kAgent:
            return CHECK_AGENT_OK;
        case kP2P1:
            return CHECK_P2P1_OK;
        case kP2P2:
            return CHECK_P2P2_OK;
        case kP2P3:
            return CHECK_P2P3_OK;
    }
    return 0;
}

// Checks that answer at once with scripted outcomes. The connectivity check posts the
// connection type and makes its 100 ms pause like the real one; a P2P check that passes
// posts its seven step lines like the real step exchange.
class ScriptedEnvironment final : public CCheckEnvironment {
public:
    // Keeps references to the script, flags and call list, so these must outlive the environment;
    // the harness owns all three for the whole run.
    ScriptedEnvironment(platform::NotifyTarget* target, CheckContext context, const Script& script,
                        CheckRunFlags& flags, std::vector<Check>& calls)
        : CCheckEnvironment(target, std::move(context)),
          script_(script),
          flags_(flags),
          calls_(calls) {}

    // The outcome is taken first, so the during hook runs before the type is posted; with
    // connectionType -1 nothing is posted and the run must wait for the type.
    CHECK_RESULT CheckNetwork() override {
        CHECK_RESULT r = Outcome(kNetwork);
        if (script_.connectionType >= 0) {
            NotifyWindow()->PostConnectionType(script_.connectionType);
            Clock().Sleep(100);
        }
        return r;
    }
    CHECK_RESULT CheckUpnp() override { return Outcome(kUpnp); }
    CHECK_RESULT CheckServerUdp() override { return Outcome(kUdp); }
    CHECK_RESULT PingServer() override { return Outcome(kPing); }
    CHECK_RESULT CheckAgentTcp() override { return Outcome(kAgent); }
    // Each protocol goes through Steps so that a passing one logs its step lines before the
    // sequence reports its outcome.
    CHECK_RESULT CheckP2PProtocol1() override { return Steps(Outcome(kP2P1)); }
    CHECK_RESULT CheckP2PProtocol2() override { return Steps(Outcome(kP2P2)); }
    CHECK_RESULT CheckP2PProtocol3() override { return Steps(Outcome(kP2P3)); }

private:
    // Records the call before running the hook, so a check that stops the run still appears in
    // calls.
    CHECK_RESULT Outcome(Check c) {
        calls_.push_back(c);
        if (script_.during)
            script_.during(c, flags_);
        auto it = script_.results.find(c);
        return static_cast<CHECK_RESULT>(it == script_.results.end() ? DefaultResult(c)
                                                                     : it->second);
    }
    // Only a positive result posts steps: each step's start text as a new line and key + 1
    // appended to it, giving lines such as T(125) + T(126), as StepLines expects.
    CHECK_RESULT Steps(CHECK_RESULT r) {
        if (r > 0) {
            for (const auto& [key, builder] : this->CCheckEnvironment::Steps()) {
                ReportMessage(key, true);
                ReportMessage(key + 1, false);
            }
        }
        return r;
    }

    const Script& script_;
    CheckRunFlags& flags_;
    std::vector<Check>& calls_;
};

// A snapshot of one run; pauses and pausedMs cover only this run even when the harness has run
// before.
struct RunResult {
    uint32_t exitCode;
    std::vector<std::string> lines;
    std::vector<Check> calls;
    std::vector<uint32_t> pauses;
    uint64_t pausedMs;
    std::vector<bool> recheckEnabled;
    bool checking;
    bool failed;
};

// Runs the sequence on the calling thread, as the check thread would.
class SequenceHarness {
public:
    // The sink reads the same flags the run writes, so shown lines and recheck states follow the
    // run's view of a close.
    SequenceHarness() : sink_(&flags_) {}

    // Clears the sink and call list but not the clock or record, then runs CheckThreadProc
    // synchronously; the clock's length and total before the run mark where this run's pauses
    // start.
    RunResult Run(const Script& script) {
        sink_.Clear();
        calls_.clear();
        EnvironmentFactory make = [&](platform::NotifyTarget* target) {
            CheckContext context;
            context.clock = &clock_;
            return std::make_unique<ScriptedEnvironment>(target, context, script, flags_, calls_);
        };
        size_t pausesBefore = clock_.Pauses().size();
        uint64_t msBefore = clock_.TotalMs();
        // Every run keeps its record, so that each test here also shows that keeping it
        // changes nothing the front end sees.
        uint32_t code = CheckThreadProc(flags_, sink_, make, &record_);
        auto pauses = clock_.Pauses();
        return {code,
                sink_.Lines(),
                calls_,
                std::vector<uint32_t>(pauses.begin() + pausesBefore, pauses.end()),
                clock_.TotalMs() - msBefore,
                sink_.RecheckEnabled(),
                flags_.m_bChecking,
                flags_.m_bCheckFailed};
    }

    CheckRunFlags flags_;
    RecordingClock clock_;
    LogRecorder sink_;
    std::vector<Check> calls_;
    RunRecord record_;
};

// Keys 125, 128, ... 143, seven in all, each joined with its success text.
std::vector<std::string> StepLines() {
    std::vector<std::string> lines;
    for (unsigned key = 125; key <= 143; key += 3)
        lines.push_back(T(key) + T(key + 1));
    return lines;
}

// Lines after the tracker block when every P2P check passes.
std::vector<std::string> P2PAllPassed() {
    std::vector<std::string> lines;
    for (auto [start, success] : {std::pair{116u, 118u}, {122u, 123u}, {119u, 120u}}) {
        lines.push_back(T(start));
        for (auto& s : StepLines())
            lines.push_back(s);
        lines.push_back(T(success));
        lines.push_back(" ");
    }
    return lines;
}

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Four head lines plus three protocols of ten lines make 34; ping and agent are never called
// because the UDP probe passed. The recheck button is disabled at the start and enabled at the
// end.
TEST(CheckSequence, LanRunWhereEveryCheckPassesGivesThe34LineLog) {
    SequenceHarness h;
    RunResult r = h.Run({});
    auto expected =
        Concat({{T(102) + T(103), T(159) + T(160), T(109) + T(110), " "}, P2PAllPassed()});
    EXPECT_EQ(r.lines.size(), 34u);
    EXPECT_EQ(r.lines, expected);
    EXPECT_EQ(r.calls, (std::vector<Check>{kNetwork, kUpnp, kUdp, kP2P1, kP2P2, kP2P3}));
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.recheckEnabled, (std::vector<bool>{false, true}));
    EXPECT_FALSE(r.checking);
    EXPECT_FALSE(r.failed);
}

// The last pause is the 150 that follows the final " " line's post, so the run ends without a
// further wait.
TEST(CheckSequence, PausesOfALanRunUpToTheTrackerProbe) {
    SequenceHarness h;
    RunResult r = h.Run({});
    const std::vector<uint32_t> head = {
        150, 800, 100, 150, 500,  // 102, pause, connectivity check (type + 100 ms), 103, pause
        150, 150, 500,            // 159 with no pause before UPnP, 160, pause
        150, 800, 150, 150, 500,  // 109, pause, 110, 163, pause
        150, 800,                 // 116, pause before protocol 1
    };
    ASSERT_GE(r.pauses.size(), head.size());
    EXPECT_EQ(std::vector<uint32_t>(r.pauses.begin(), r.pauses.begin() + head.size()), head);
    // Nothing follows the last outcome's lines: no pause after the last check.
    EXPECT_EQ(r.pauses.back(), 150u);
}

// connectionType 0 takes the not-LAN path, which logs 158 instead of calling the UPnP check.
TEST(CheckSequence, NotLanRunThatPassesAtOnceSpends14Point8SecondsInPauses) {
    SequenceHarness h;
    RunResult r = h.Run({.connectionType = 0});
    EXPECT_EQ(r.pausedMs, 14800u);
    EXPECT_EQ(r.calls, (std::vector<Check>{kNetwork, kUdp, kP2P1, kP2P2, kP2P3}));
    EXPECT_FALSE(r.failed) << "a skipped UPnP check is no failure";
}

// lines holds only the head of the log, compared as a prefix; exitCode defaults to 1 and failed to
// true, so most rows give only what differs.
struct Scenario {
    const char* name;
    Script script;
    std::vector<std::string> lines;  // the log down to the first P2P check
    std::vector<Check> calls;
    uint32_t exitCode = 1;
    bool failed = true;
};

// Keeps CTest's listing readable: a scenario prints as its name, not as raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

class CheckSequenceScenario : public testing::TestWithParam<Scenario> {};

// If the run logs fewer lines than expected, head is shorter than s.lines and the comparison fails
// instead of reading past the end.
TEST_P(CheckSequenceScenario, LogAndCallsAreAsExpected) {
    const Scenario& s = GetParam();
    SequenceHarness h;
    RunResult r = h.Run(s.script);
    std::vector<std::string> head(r.lines.begin(),
                                  r.lines.begin() + std::min(r.lines.size(), s.lines.size()));
    EXPECT_EQ(head, s.lines);
    EXPECT_EQ(r.calls, s.calls);
    EXPECT_EQ(r.exitCode, s.exitCode);
    EXPECT_EQ(r.failed, s.failed);
}

// kAllButEcho omits kPing, for the rows where the UDP result skips the echo probe; kEverything
// includes it.
const std::vector<Check> kAllButEcho = {kNetwork, kUpnp, kUdp, kAgent, kP2P1, kP2P2, kP2P3};
const std::vector<Check> kEverything = {kNetwork, kUpnp, kUdp, kPing, kAgent, kP2P1, kP2P2, kP2P3};

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CheckSequenceScenario,
    testing::Values(
        Scenario{"NotLan",
                 {.connectionType = 0},
                 {T(102) + T(103), T(158), " ", T(109) + T(110), " ", T(116)},
                 {kNetwork, kUdp, kP2P1, kP2P2, kP2P3},
                 1,
                 false},
        Scenario{"NoConnection",
                 {.connectionType = -1, .results = {{kNetwork, CHECK_NETWORK_FAILED}}},
                 {T(102) + T(104)},
                 {kNetwork},
                 0},
        Scenario{"UpnpFails",
                 {.results = {{kUpnp, CHECK_UPNP_FAILED}}},
                 {T(102) + T(103), T(159) + T(161), T(109) + T(110), " ", T(116)},
                 {kNetwork, kUpnp, kUdp, kP2P1, kP2P2, kP2P3}},
        Scenario{"UdpFailedRunsEchoThenAgent",
                 {.results = {{kUdp, CHECK_UDP_FAILED}, {kPing, CHECK_PING_FAILED}}},
                 {T(102) + T(103), T(159) + T(160), T(109) + T(111), " ", T(105), T(107), " ",
                  T(112), T(113), " ", T(116)},
                 kEverything},
        Scenario{"EchoAnsweredAgentStillRuns",
                 {.results = {{kUdp, CHECK_UDP_FAILED}}},
                 {T(102) + T(103), T(159) + T(160), T(109) + T(111), " ", T(105), T(106), " ",
                  T(112), T(113), " ", T(116)},
                 kEverything},
        Scenario{
            "TrackerNameNotResolvedSkipsEcho",
            {.results = {{kUdp, CHECK_TRACKER_UNRESOLVED}, {kAgent, CHECK_AGENT_UNRESOLVED}}},
            {T(102) + T(103), T(159) + T(160), T(109), T(108), " ", T(112), T(115), " ", T(116)},
            kAllButEcho},
        Scenario{"EchoServiceUnavailableShowsTwoBlankLines",
                 {.results = {{kUdp, CHECK_UDP_FAILED}, {kPing, CHECK_ECHO_UNAVAILABLE}}},
                 {T(102) + T(103), T(159) + T(160), T(109) + T(111), " ", T(105), " ", " ", T(112),
                  T(113), " ", T(116)},
                 kEverything},
        Scenario{"UnknownCodeShowsAnEmptyLine",
                 {.results = {{kUdp, 42}}},
                 {T(102) + T(103), T(159) + T(160), T(109), "", " ", T(112), T(113), " ", T(116)},
                 kAllButEcho,
                 1,
                 false}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Each protocol logs its start line, 157 and a blank line, with no step lines, and the run counts
// as failed while still exiting with 1.
TEST(CheckSequence, UnreachableRelayShows157ForEachProtocol) {
    SequenceHarness h;
    RunResult r = h.Run({.results = {{kP2P1, CHECK_RELAY_UNREACHABLE},
                                     {kP2P2, CHECK_RELAY_UNREACHABLE},
                                     {kP2P3, CHECK_RELAY_UNREACHABLE}}});
    EXPECT_EQ(r.lines, (std::vector<std::string>{T(102) + T(103), T(159) + T(160), T(109) + T(110),
                                                 " ", T(116), T(157), " ", T(122), T(157), " ",
                                                 T(119), T(157), " "}));
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_TRUE(r.failed);
}

// 150 after 102, 800, 150 after 104, then 1 ms before the button comes back; with no type posted,
// no 100 ms pause appears.
TEST(CheckSequence, NoConnectionPausesOnlyOneMillisecondBeforeEnablingTheButton) {
    SequenceHarness h;
    RunResult r = h.Run({.connectionType = -1, .results = {{kNetwork, CHECK_NETWORK_FAILED}}});
    EXPECT_EQ(r.pauses, (std::vector<uint32_t>{150, 800, 150, 1}));
    EXPECT_EQ(r.recheckEnabled, (std::vector<bool>{false, true}));
    EXPECT_FALSE(r.checking);
}

// The hook clears m_bRunning inside the UDP check, so its outcome is never shown and no later
// check runs.
TEST(CheckSequence, CloseDuringACheckHidesItsOutcomeAndStopsThere) {
    SequenceHarness h;
    Script script{.results = {{kUdp, CHECK_UDP_FAILED}},
                  .during = [](Check c, CheckRunFlags& flags) {
                      if (c == kUdp)
                          flags.m_bRunning = false;
                  }};
    RunResult r = h.Run(script);
    EXPECT_EQ(r.calls, (std::vector<Check>{kNetwork, kUpnp, kUdp}));
    EXPECT_EQ(r.lines, (std::vector<std::string>{T(102) + T(103), T(159) + T(160), T(109)}));
    EXPECT_EQ(h.sink_.Posts().back().text, T(109)) << "nothing is posted after the stop test";
    EXPECT_EQ(r.exitCode, 0u);
    // The dialog is going away: the button stays disabled and the run stays "in progress".
    EXPECT_EQ(r.recheckEnabled, (std::vector<bool>{false}));
    EXPECT_TRUE(r.checking);
}

// Counting from zero, sleep 7 is the 500 ms pause after T(159) + T(160) in the head listed above,
// so the stop lands after UPnP and the UDP probe still runs.
TEST(CheckSequence, CloseBetweenChecksRunsTheNextCheckAndStopsAfterIt) {
    SequenceHarness h;
    // Close during the pause that follows the UPnP outcome.
    h.clock_.OnSleep([&](size_t index) {
        if (index == 7)
            h.flags_.m_bRunning = false;
    });
    RunResult r = h.Run({});
    EXPECT_EQ(r.calls, (std::vector<Check>{kNetwork, kUpnp, kUdp}));
    EXPECT_EQ(r.exitCode, 0u);
}

// Only the 100 ms type polls count; with connectionType -1 no type ever arrives, so the run keeps
// polling until the third.
TEST(CheckSequence, CloseDuringTheConnectionTypeWaitEndsTheWaitAndRunsTheNextCheck) {
    SequenceHarness h;
    // The type never arrives; the close comes after three looks.
    int polls = 0;
    h.clock_.OnSleep([&](size_t) {
        auto pauses = h.clock_.Pauses();
        if (pauses.back() == 100 && ++polls == 3)
            h.flags_.m_bRunning = false;
    });
    RunResult r = h.Run({.connectionType = -1});
    // Type 0 as initialised: the -15 lines go out (the front end drops them), then the UDP
    // probe runs and the thread stops after it.
    EXPECT_EQ(r.calls, (std::vector<Check>{kNetwork, kUdp}));
    // Only the first line was shown; the later posts reached the sink but not the shown log.
    EXPECT_EQ(r.lines, (std::vector<std::string>{T(102) + T(103)}));
    auto posts = h.sink_.Posts();
    ASSERT_GE(posts.size(), 3u);
    EXPECT_EQ(posts[posts.size() - 3].text, T(158));
    EXPECT_EQ(posts.back().text, T(109));
    EXPECT_EQ(r.exitCode, 0u);
}

// The front end handles the type some time after the connectivity check posted it. A
// re-check on a link that changed from LAN to dial-up must wait for the new type rather
// than read the previous run's.
TEST(CheckSequence, ARecheckWaitsForItsOwnConnectionType) {
    SequenceHarness h;
    RunResult first = h.Run({});
    ASSERT_EQ(first.lines[1], T(159) + T(160));

    int polls = 0;
    h.clock_.OnSleep([&](size_t) {
        if (h.clock_.Pauses().back() == 100 && ++polls == 1)
            OnConnectionType(h.flags_, 0);
    });
    RunResult second = h.Run({.connectionType = -1});
    // A single poll shows the second run waited for a fresh type rather than reading the first
    // run's, which would have called UPnP.
    EXPECT_EQ(polls, 1) << "the second run waited for the type";
    EXPECT_EQ(second.lines[1], T(158));
    EXPECT_EQ(std::count(second.calls.begin(), second.calls.end(), kUpnp), 0);
}

// Two 100 ms pauses here means the wait looked twice and stopped polling once the type came.
TEST(CheckSequence, WaitForTheConnectionTypePollsEvery100Ms) {
    SequenceHarness h;
    // The type arrives late: after two looks.
    int polls = 0;
    h.clock_.OnSleep([&](size_t) {
        if (h.clock_.Pauses().back() == 100 && ++polls == 2)
            OnConnectionType(h.flags_, 0);
    });
    RunResult r = h.Run({.connectionType = -1});
    EXPECT_EQ(std::count(r.pauses.begin(), r.pauses.end(), 100u), 2);
    EXPECT_EQ(r.lines[1], T(158));
}

// One run's script and the check records it must leave.
struct RecordRow {
    const char* name;
    Script script;
    std::vector<CheckRecord> checks;
};

void PrintTo(const RecordRow& row, std::ostream* os) {
    *os << row.name;
}

class RunRecordOf : public testing::TestWithParam<RecordRow> {};

// The record names each check whose outcome was shown, with that outcome, and holds the log
// line for line as the front end shows it.
TEST_P(RunRecordOf, ListsTheShownOutcomesAndTheLogAsShown) {
    const RecordRow& row = GetParam();
    SequenceHarness h;
    RunResult r = h.Run(row.script);
    EXPECT_EQ(h.record_.checks, row.checks);
    EXPECT_EQ(h.record_.log, r.lines);
}

// The third field marks a pass; the order follows the run, protocol 2 before protocol 3.
const std::vector<CheckRecord> kPassedP2P = {
    {"p2p_1", CHECK_P2P1_OK, true}, {"p2p_2", CHECK_P2P2_OK, true}, {"p2p_3", CHECK_P2P3_OK, true}};

// Takes the head by value so each row can append the P2P tail without touching a shared list.
std::vector<CheckRecord> Then(std::vector<CheckRecord> head, const std::vector<CheckRecord>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The EchoUnavailable row shows that an unavailable echo service counts as no pass, and that P2P
// outcomes are recorded each on their own, one failing between two passes.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunRecordOf,
    testing::Values(
        RecordRow{"LanAllPassed",
                  {},
                  Then({{"network", CHECK_NETWORK_OK, true},
                        {"upnp", CHECK_UPNP_OK, true},
                        {"tracker_udp", CHECK_UDP_OK, true}},
                       kPassedP2P)},
        RecordRow{"NotLanLeavesUpnpOut",
                  {.connectionType = 0},
                  Then({{"network", CHECK_NETWORK_OK, true}, {"tracker_udp", CHECK_UDP_OK, true}},
                       kPassedP2P)},
        RecordRow{"NoConnection",
                  {.connectionType = -1, .results = {{kNetwork, CHECK_NETWORK_FAILED}}},
                  {{"network", CHECK_NETWORK_FAILED, false}}},
        RecordRow{"EchoUnavailableIsNoPass",
                  {.results = {{kUpnp, CHECK_UPNP_FAILED},
                               {kUdp, CHECK_UDP_FAILED},
                               {kPing, CHECK_ECHO_UNAVAILABLE},
                               {kAgent, CHECK_AGENT_FAILED},
                               {kP2P2, CHECK_RELAY_UNREACHABLE}}},
                  {{"network", CHECK_NETWORK_OK, true},
                   {"upnp", CHECK_UPNP_FAILED, false},
                   {"tracker_udp", CHECK_UDP_FAILED, false},
                   {"echo", CHECK_ECHO_UNAVAILABLE, false},
                   {"agent_tcp", CHECK_AGENT_FAILED, false},
                   {"p2p_1", CHECK_P2P1_OK, true},
                   {"p2p_2", CHECK_RELAY_UNREACHABLE, false},
                   {"p2p_3", CHECK_P2P3_OK, true}}},
        RecordRow{"UnresolvedTrackerSkipsTheEcho",
                  {.results = {{kUdp, CHECK_TRACKER_UNRESOLVED}, {kAgent, CHECK_AGENT_OK}}},
                  Then({{"network", CHECK_NETWORK_OK, true},
                        {"upnp", CHECK_UPNP_OK, true},
                        {"tracker_udp", CHECK_TRACKER_UNRESOLVED, false},
                        {"agent_tcp", CHECK_AGENT_OK, true}},
                       kPassedP2P)},
        RecordRow{"CloseDuringACheckLeavesItsHiddenOutcomeOut",
                  {.results = {{kUdp, CHECK_UDP_FAILED}},
                   .during =
                       [](Check c, CheckRunFlags& flags) {
                           if (c == kUdp)
                               flags.m_bRunning = false;
                       }},
                  {{"network", CHECK_NETWORK_OK, true}, {"upnp", CHECK_UPNP_OK, true}}}),
    [](const testing::TestParamInfo<RecordRow>& info) { return std::string(info.param.name); });

// Lines posted once a close has begun are not shown, and not kept either.
TEST(RunRecordKeeping, KeepsNoLinePostedAfterACloseBegan) {
    SequenceHarness h;
    int polls = 0;
    h.clock_.OnSleep([&](size_t) {
        if (h.clock_.Pauses().back() == 100 && ++polls == 3)
            h.flags_.m_bRunning = false;
    });
    RunResult r = h.Run({.connectionType = -1});
    EXPECT_EQ(h.record_.log, (std::vector<std::string>{T(102) + T(103)}));
    EXPECT_EQ(h.record_.log, r.lines);
}

// After a close the call still answers with the type it was given and marks it known, but leaves
// the stored type at 1.
TEST(OnConnectionType, AfterACloseTheTypeIsKnownButNotStored) {
    CheckRunFlags flags;
    EXPECT_EQ(OnConnectionType(flags, 1), 1);
    EXPECT_EQ(flags.m_nConnectionType, 1);
    flags.m_bRunning = false;
    EXPECT_EQ(OnConnectionType(flags, 0), 0);
    EXPECT_TRUE(flags.m_bTypeKnown);
    EXPECT_EQ(flags.m_nConnectionType, 1);
}

// A CheckRunner on a real thread whose runs use scripted checks and the recording clock.
struct ScriptedRunner {
    explicit ScriptedRunner(Script s) : script(std::move(s)) { sink.SetFlags(&runner.Flags()); }

    RecordingClock clock;
    LogRecorder sink;
    std::vector<Check> calls;
    Script script;
    CheckRunner runner{sink, [this](platform::NotifyTarget* target) {
                           CheckContext context;
                           context.clock = &clock;
                           return std::make_unique<ScriptedEnvironment>(target, context, script,
                                                                        runner.Flags(), calls);
                       }};
};

// A run counts as in progress from the click that starts it.
TEST(CheckRunner, RefusesASecondStartWhileARunIsInProgressAndWaitsOnClose) {
    std::mutex gate;
    gate.lock();  // held until the test lets the connectivity check finish
    ScriptedRunner r(Script{.during = [&](Check c, CheckRunFlags&) {
        if (c == kNetwork) {
            gate.lock();
            gate.unlock();
        }
    }});

    // Start marks the run as checking at once, before the thread reaches any check, which is what
    // refuses the second click.
    ASSERT_TRUE(r.runner.Start());
    EXPECT_TRUE(r.runner.Flags().m_bChecking);
    EXPECT_FALSE(r.runner.Start()) << "a second click during a run changes nothing";

    // The stop is requested while the connectivity check is blocked, so the run stops after that
    // check and Wait returns 0.
    r.runner.RequestStop();  // close sequence: stop after the running check
    gate.unlock();
    EXPECT_EQ(r.runner.Wait(), 0u);
    EXPECT_EQ(r.calls, (std::vector<Check>{kNetwork}));
    EXPECT_FALSE(r.runner.Start()) << "no run starts once a close has begun";
}

// Each run calls the six checks of a LAN run that passes everything, so two runs give 12 calls.
TEST(CheckRunner, StartsAgainAfterARunHasFinished) {
    ScriptedRunner r(Script{});
    ASSERT_TRUE(r.runner.Start());
    EXPECT_EQ(r.runner.Wait(), 1u);
    ASSERT_TRUE(r.runner.Start());
    EXPECT_EQ(r.runner.Wait(), 1u);
    EXPECT_EQ(r.calls.size(), 12u);
}

// Each run's record starts empty: a re-check does not add to the previous run's.
TEST(CheckRunner, RecordHoldsTheMostRecentRunOnly) {
    ScriptedRunner r(Script{});
    ASSERT_TRUE(r.runner.Start());
    EXPECT_EQ(r.runner.Wait(), 1u);
    const RunRecord first = r.runner.Record();
    EXPECT_EQ(first.checks.size(), 6u);
    EXPECT_EQ(first.log, r.sink.Lines());

    r.script.results = {{kNetwork, CHECK_NETWORK_FAILED}};
    ASSERT_TRUE(r.runner.Start());
    EXPECT_EQ(r.runner.Wait(), 0u);
    EXPECT_EQ(r.runner.Record().checks,
              (std::vector<CheckRecord>{{"network", CHECK_NETWORK_FAILED, false}}));
    EXPECT_EQ(r.runner.Record().log, (std::vector<std::string>{T(102) + T(104)}));
}

}  // namespace
