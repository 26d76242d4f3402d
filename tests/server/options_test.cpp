/*
 * Checks ParseOptions as main would call it, with the program name put in front of each argument
 * list. The passing tests read back the parsed options: the addresses of each role with their
 * default ports, settings given in seconds and held as milliseconds, the relay and log modes, and
 * --help. The failing table requires ok to be false and an error of one line containing a given
 * phrase, so each kind of mistake is told apart by its message.
 */
#include "server/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace server {
namespace {

// Taken by value, so the name can go first as argv[0] without touching the caller's list; the
// pointers are to literals and outlive the call.
OptionsResult Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "linksurvey-server");
    return ParseOptions(static_cast<int>(args.size()), args.data());
}

// A role may be given several times, with the address as the next argument or after '=', and
// entries keep their order. Without a port, relay gets 8080 and tracker and home get 80. A
// bracketed IPv6 address such as [::1]:81 carries its own port, and with no --relay-mode the relay
// echoes.
TEST(Options, RolesTakeSeveralAddressesAndDefaultPorts) {
    OptionsResult r = Parse({"--relay", "10.0.0.1", "--relay=10.0.0.2:9000", "--tracker",
                             "10.0.0.3", "--agent", "[::1]:81", "--home", "0.0.0.0"});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.options.relay.size(), 2u);
    EXPECT_EQ(r.options.relay[0].port, 8080);
    EXPECT_EQ(r.options.relay[1].port, 9000);
    EXPECT_EQ(r.options.relay[1].address.to_string(), "10.0.0.2");
    EXPECT_EQ(r.options.tracker[0].port, 80);
    EXPECT_EQ(r.options.agent[0].address.to_string(), "::1");
    EXPECT_EQ(r.options.agent[0].port, 81);
    EXPECT_EQ(r.options.home[0].port, 80);
    EXPECT_EQ(r.options.relayMode, RelayMode::Echo);
}

// Durations are decimal seconds kept as milliseconds: 0.25 gives 250, 1.5 gives 1500 and 5 gives
// 5000. Two -v flags end at Debug. A tracker rate of 0 is accepted, although the zero counts and
// time-outs in the failing table are not.
TEST(Options, Settings) {
    OptionsResult r = Parse({"--relay",
                             "127.0.0.1:0",
                             "--idle-timeout",
                             "0.25",
                             "--stats-interval",
                             "5",
                             "--threads",
                             "3",
                             "--max-connections",
                             "7",
                             "-v",
                             "-v",
                             "--tracker-rate",
                             "0",
                             "--relay-mode",
                             "split-echo",
                             "--max-per-source",
                             "3",
                             "--request-timeout",
                             "1.5"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.idleTimeout.count(), 250);
    EXPECT_EQ(r.options.maxPerSource, 3u);
    EXPECT_EQ(r.options.requestTimeout.count(), 1500);
    EXPECT_EQ(r.options.statsInterval.count(), 5000);
    EXPECT_EQ(r.options.threads, 3u);
    EXPECT_EQ(r.options.maxConnections, 7u);
    EXPECT_EQ(r.options.logLevel, LogLevel::Debug);
    EXPECT_EQ(r.options.trackerRate, 0);
    EXPECT_EQ(r.options.relayMode, RelayMode::SplitEcho);
}

// Callback addresses default to port 8081. --status-file is accepted here only because --home is
// also given, as the StatusFileWithoutHome row shows.
TEST(Options, CallbackAndStatusDocument) {
    OptionsResult r = Parse({"--callback", "10.0.0.1", "--callback=[::1]:9000", "--home",
                             "10.0.0.2", "--status-file", "/etc/status.json",
                             "--callback-per-minute", "5", "--callback-timeout", "1.5"});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.options.callback.size(), 2u);
    EXPECT_EQ(r.options.callback[0].port, 8081);
    EXPECT_EQ(r.options.callback[1].port, 9000);
    EXPECT_EQ(r.options.statusFile, "/etc/status.json");
    EXPECT_EQ(r.options.callbackPerMinute, 5u);
    EXPECT_EQ(r.options.callbackTimeout.count(), 1500);
    // The callback alone is a role.
    EXPECT_TRUE(Parse({"--callback", "10.0.0.1"}).ok);
}

// --help passes without any role, where an empty list otherwise fails with "no role".
TEST(Options, HelpNeedsNoRole) {
    OptionsResult r = Parse({"--help"});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.options.help);
}

struct BadCase {
    const char* name;
    std::vector<const char*> args;
    const char* errorPart;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const BadCase& row, std::ostream* os) {
    *os << row.name;
}

class BadOptionsTest : public testing::TestWithParam<BadCase> {};

// The phrase must appear in the error, and the error must hold no newline, so it stays one line.
TEST_P(BadOptionsTest, FailsWithOneLine) {
    OptionsResult r = Parse(GetParam().args);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(GetParam().errorPart), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
}

// Each row's name becomes its test name, so names must be unique and valid identifiers. Host names
// are refused as bad addresses, as are port 65536, an empty port and an unclosed bracket. A flag
// such as --verbose refuses an '=' value.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptionsTest,
    testing::Values(
        BadCase{"NoRole", {}, "no role"}, BadCase{"OnlySettings", {"--threads", "2"}, "no role"},
        BadCase{"Unknown", {"--relay", "127.0.0.1", "--frobnicate"}, "unknown option"},
        BadCase{"MissingValue", {"--relay"}, "needs a value"},
        BadCase{"HostName", {"--relay", "relay.example:8080"}, "bad address"},
        BadCase{"PortTooLarge", {"--tracker", "127.0.0.1:65536"}, "bad address"},
        BadCase{"EmptyPort", {"--agent", "127.0.0.1:"}, "bad address"},
        BadCase{"UnclosedBracket", {"--home", "[::1:80"}, "bad address"},
        BadCase{"ZeroIdleTimeout", {"--relay", "127.0.0.1", "--idle-timeout", "0"}, "bad value"},
        BadCase{
            "NegativeInterval", {"--relay", "127.0.0.1", "--stats-interval", "-1"}, "bad value"},
        BadCase{"ZeroThreads", {"--relay", "127.0.0.1", "--threads", "0"}, "bad value"},
        BadCase{"ZeroPerSource", {"--relay", "127.0.0.1", "--max-per-source", "0"}, "bad value"},
        BadCase{
            "ZeroRequestTimeout", {"--relay", "127.0.0.1", "--request-timeout", "0"}, "bad value"},
        BadCase{"TextCount", {"--relay", "127.0.0.1", "--max-connections", "many"}, "bad value"},
        BadCase{
            "UnknownRelayMode", {"--relay", "127.0.0.1", "--relay-mode", "slow"}, "bad relay mode"},
        BadCase{"BadLevel", {"--relay", "127.0.0.1", "--log-level", "loud"}, "bad log level"},
        BadCase{"ValueOnFlag", {"--relay", "127.0.0.1", "--verbose=2"}, "takes no value"},
        BadCase{"StatusFileWithoutHome",
                {"--relay", "127.0.0.1", "--status-file", "/etc/status.json"},
                "--status-file needs --home"},
        BadCase{"ZeroCallbacksPerMinute",
                {"--callback", "127.0.0.1", "--callback-per-minute", "0"},
                "bad value"},
        BadCase{"ZeroCallbackTimeout",
                {"--callback", "127.0.0.1", "--callback-timeout", "0"},
                "bad value"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace server
