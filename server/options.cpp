/*
 * Turns the command line into ServerOptions in a single pass. Parser::Run walks argv and hands
 * each argument to Apply, which matches the option name and calls a setter for its kind of value:
 * endpoint, seconds, count, rate, relay mode or log level. Each setter gets its text from Value,
 * either from an inline --name=value or by consuming the next argument. The first failure stores a
 * message in error_ and ends parsing. After the loop, Run checks the rules that span options: at
 * least one role unless --help is given, and --status-file only together with --home.
 */
#include "server/options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "wire/callback_message.h"

namespace server {
namespace {

constexpr uint16_t kHomePort = 80;
constexpr uint16_t kTrackerPort = 80;
constexpr uint16_t kAgentPort = 80;
constexpr uint16_t kRelayPort = 8080;
// The callback role's default port is shared with the callback wire format rather than fixed here.
constexpr uint16_t kCallbackPort = callback::kDefaultPort;

std::optional<double> ParseNumber(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "1x" and " 1" fail; "inf" and "nan" parse but are
    // rejected as not finite.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint64_t> ParseCount(std::string_view text) {
    uint64_t value = 0;
    // Unsigned parsing rejects "-1", and a value beyond uint64_t gives result_out_of_range, so
    // neither can wrap.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Seconds, fractions allowed ("0.2"), at most a day.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
    auto value = ParseNumber(text);
    if (!value || *value < 0 || *value > 86400)
        return std::nullopt;
    // Rounded to whole milliseconds: "0.2" gives 200 ms and "0.0004" gives 0, which options that
    // forbid zero then reject.
    return std::chrono::milliseconds(static_cast<int64_t>(std::llround(*value * 1000)));
}

// ParseRelayMode accepts only the modes in this list, so a mode missing from it cannot be chosen
// on the command line.
constexpr RelayMode kRelayModes[] = {RelayMode::Echo, RelayMode::LateFirstEcho,
                                     RelayMode::SplitEcho};

std::optional<RelayMode> ParseRelayMode(std::string_view text) {
    for (RelayMode mode : kRelayModes) {
        if (text == RelayModeName(mode))
            return mode;
    }
    return std::nullopt;
}

class Parser {
public:
    Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    OptionsResult Run() {
        OptionsResult result;
        // Value advances index_ past a consumed value argument, so the loop's own increment then
        // moves to the next option.
        for (index_ = 1; index_ < argc_; ++index_) {
            std::string_view arg = argv_[index_];
            std::string_view name = arg;
            inlineValue_.reset();
            // Only long options are split at '='. A short one such as "-v=1" keeps its whole text
            // as the name and is reported as unknown.
            if (arg.starts_with("--")) {
                if (size_t eq = arg.find('='); eq != std::string_view::npos) {
                    name = arg.substr(0, eq);
                    inlineValue_ = arg.substr(eq + 1);
                }
            }
            if (!Apply(name, result.options)) {
                result.error = error_;
                return result;
            }
        }
        // --help alone is valid, so the usage text can be printed without a role.
        if (!result.options.help && !result.options.HasRole()) {
            result.error = "no role given: use --home, --tracker, --agent, --relay or --callback";
            return result;
        }
        // Checked after the loop, so --status-file may come before or after --home.
        if (!result.options.statusFile.empty() && result.options.home.empty()) {
            result.error = "--status-file needs --home, whose document it is";
            return result;
        }
        result.ok = true;
        return result;
    }

private:
    bool Fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    std::optional<std::string_view> Value(std::string_view name) {
        // An inline value is returned without advancing index_; it may be empty, as in "--home=".
        if (inlineValue_)
            return inlineValue_;
        if (index_ + 1 >= argc_) {
            Fail("option " + std::string(name) + " needs a value");
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like, so "--home --tracker" uses
        // "--tracker" as the address and then fails in ParseEndpoint.
        return std::string_view(argv_[++index_]);
    }

    bool AddEndpoint(std::string_view name, uint16_t defaultPort, std::vector<Endpoint>& list) {
        auto value = Value(name);
        if (!value)
            return false;
        auto endpoint = ParseEndpoint(*value, defaultPort);
        if (!endpoint) {
            return Fail("bad address for " + std::string(name) + ": '" + std::string(*value) +
                        "' (expected ADDR[:PORT], numeric)");
        }
        // Appended rather than replaced, so naming a role again adds one more socket for it.
        list.push_back(*endpoint);
        return true;
    }

    bool SetSeconds(std::string_view name, std::chrono::milliseconds& out, bool allowZero) {
        auto value = Value(name);
        if (!value)
            return false;
        auto seconds = ParseSeconds(*value);
        if (!seconds || (!allowZero && seconds->count() == 0)) {
            return Fail("bad value for " + std::string(name) + ": '" + std::string(*value) + "'");
        }
        out = *seconds;
        return true;
    }

    template <typename T>
    bool SetCount(std::string_view name, T& out, uint64_t min, uint64_t max) {
        auto value = Value(name);
        if (!value)
            return false;
        auto count = ParseCount(*value);
        // The bounds are checked on the uint64_t before the cast, so the value always fits T; for
        // --threads (unsigned) at most 256 gets through.
        if (!count || *count < min || *count > max) {
            return Fail("bad value for " + std::string(name) + ": '" + std::string(*value) + "'");
        }
        out = static_cast<T>(*count);
        return true;
    }

    bool SetRate(std::string_view name, double& out) {
        auto value = Value(name);
        if (!value)
            return false;
        auto number = ParseNumber(*value);
        // Zero is accepted. For --tracker-rate it means no limit; a --tracker-burst below 1 is
        // raised to 1 by the rate limiter.
        if (!number || *number < 0 || *number > 1e9) {
            return Fail("bad value for " + std::string(name) + ": '" + std::string(*value) + "'");
        }
        out = *number;
        return true;
    }

    bool SetRelayMode(std::string_view name, RelayMode& out) {
        auto value = Value(name);
        if (!value)
            return false;
        auto mode = ParseRelayMode(*value);
        if (!mode) {
            return Fail("bad relay mode '" + std::string(*value) +
                        "' (echo, late-first-echo or split-echo)");
        }
        out = *mode;
        return true;
    }

    bool Apply(std::string_view name, ServerOptions& o) {
        if (name == "--home")
            return AddEndpoint(name, kHomePort, o.home);
        if (name == "--tracker")
            return AddEndpoint(name, kTrackerPort, o.tracker);
        if (name == "--agent")
            return AddEndpoint(name, kAgentPort, o.agent);
        if (name == "--relay")
            return AddEndpoint(name, kRelayPort, o.relay);
        if (name == "--callback")
            return AddEndpoint(name, kCallbackPort, o.callback);
        if (name == "--callback-per-minute")
            return SetCount(name, o.callbackPerMinute, 1, 100000);
        if (name == "--callback-timeout")
            return SetSeconds(name, o.callbackTimeout, false);
        // An empty name is rejected here so that an empty statusFile keeps meaning the built-in
        // document.
        if (name == "--status-file") {
            auto value = Value(name);
            if (!value)
                return false;
            if (value->empty())
                return Fail("option --status-file needs a file name");
            o.statusFile = std::string(*value);
            return true;
        }
        if (name == "--threads")
            return SetCount(name, o.threads, 1, 256);
        if (name == "--max-connections")
            return SetCount(name, o.maxConnections, 1, 10000000);
        if (name == "--max-per-source")
            return SetCount(name, o.maxPerSource, 1, 10000000);
        if (name == "--idle-timeout")
            return SetSeconds(name, o.idleTimeout, false);
        if (name == "--request-timeout")
            return SetSeconds(name, o.requestTimeout, false);
        if (name == "--stats-interval")
            return SetSeconds(name, o.statsInterval, true);
        if (name == "--tracker-rate")
            return SetRate(name, o.trackerRate);
        if (name == "--tracker-burst")
            return SetRate(name, o.trackerBurst);
        if (name == "--relay-mode")
            return SetRelayMode(name, o.relayMode);
        if (name == "--log-level") {
            auto value = Value(name);
            if (!value)
                return false;
            if (!ParseLogLevel(*value, &o.logLevel)) {
                return Fail("bad log level '" + std::string(*value) +
                            "' (error, warn, info or debug)");
            }
            return true;
        }
        // Every option that takes a value has returned above, so only the flags below reach this
        // check, and "--help=x" is rejected.
        if (inlineValue_)
            return Fail("option " + std::string(name) + " takes no value");
        if (name == "--verbose" || name == "-v") {
            // Steps one level toward Debug and stops there: from the default Info, one -v gives
            // Debug and more change nothing.
            if (o.logLevel < LogLevel::Debug) {
                o.logLevel = static_cast<LogLevel>(static_cast<int>(o.logLevel) + 1);
            }
            return true;
        }
        if (name == "--quiet" || name == "-q") {
            // Order matters: "-v -q" ends at Warn, "-q -v" at Info, and a later --log-level
            // overrides both.
            o.logLevel = LogLevel::Warn;
            return true;
        }
        if (name == "--help" || name == "-h") {
            o.help = true;
            return true;
        }
        return Fail("unknown option '" + std::string(name) + "' (see --help)");
    }

    int argc_;
    const char* const* argv_;
    int index_ = 1;
    std::optional<std::string_view> inlineValue_;
    std::string error_;
};

}  // namespace

const char* RelayModeName(RelayMode mode) {
    switch (mode) {
        case RelayMode::Echo:
            return "echo";
        case RelayMode::LateFirstEcho:
            return "late-first-echo";
        case RelayMode::SplitEcho:
            return "split-echo";
    }
    // Reached only for a value outside the enumerators; treated as plain echo.
    return "echo";
}

OptionsResult ParseOptions(int argc, const char* const* argv) {
    return Parser(argc, argv).Run();
}

std::string UsageText() {
    // The defaults and limits in this text must be kept in step with ServerOptions and the bounds
    // Apply enforces.
    return R"(Usage: linksurvey-server ROLE... [OPTION...]

Serves the vendor side of the network checks. Each role is enabled by naming the
address it binds; a role may be given several times, each address on its own socket.

Roles (ADDR is numeric IPv4 or IPv6; [V6]:PORT for IPv6 with a port):
  --home ADDR[:PORT]       home page, HTTP/1.1 over TCP (default port 80)
  --tracker ADDR[:PORT]    probe answers over UDP (default port 80)
  --agent ADDR[:PORT]      probe answers over TCP (default port 80)
  --relay ADDR[:PORT]      byte-count echo over TCP (default port 8080)
  --callback ADDR[:PORT]   connect-back requests over TCP, answered by one TCP connection
                           and one UDP datagram to a port of the requester's own address,
                           sent from ADDR:PORT (default port 8081, TCP and UDP)

Options:
  --relay-mode MODE        how the relay answers: echo (default) writes every piece back at
                           once; late-first-echo holds each connection's first echo 6 s and
                           sends the later ones behind it; split-echo writes every echo in
                           two halves 0.3 s apart
  --status-file FILE       the home role's GET /status document, served as it is: JSON
                           with "version" 1 and "roles", an object of "up" or "down" per
                           role; checked at start, read again when it changes (default: a
                           document listing this server's own roles, all "up")
  --callback-per-minute N  callback requests one source address may make: N at once, then
                           N a minute (default 20)
  --callback-timeout SECONDS
                           how long a connection back may take (default 3)
  --threads N              event-loop threads (default: one per core)
  --max-connections N      open TCP connections over all roles (default 10000)
  --max-per-source N       open TCP connections one source address may hold, an IPv6
                           source counted by its /64 (default 256)
  --idle-timeout SECONDS   close a TCP connection silent this long (default 30)
  --request-timeout SECONDS
                           close a TCP connection whose request (home page head, agent
                           probe, relay message, callback request) is not whole this long
                           after the accept or, for a later one, after its first byte
                           (default 10)
  --stats-interval SECONDS log statistics this often (default 0: only on SIGUSR1, at exit)
  --tracker-rate N         tracker answers per second per source address (default 10; 0: no limit)
  --tracker-burst N        tracker answers a source may get at once (default 20)
  --log-level LEVEL        error, warn, info (default) or debug
  -v, --verbose            one level more (repeatable)
  -q, --quiet              warnings and errors only
  -h, --help               this text

Signals: SIGUSR1 logs statistics; SIGTERM and SIGINT stop the server (exit status 0).
Exit status 2: bad options, or an address that cannot be bound.
)";
}

}  // namespace server
