#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "server/endpoint.h"
#include "server/log.h"

namespace server {

// How the relay answers. Besides the plain echo, two shapes of a working but awkward relay
// path, for trying clients against them.
enum class RelayMode {
    Echo,           // every piece written back at once
    LateFirstEcho,  // the first echo of a connection 6 s late, the rest as they come behind it
    SplitEcho,      // every echo in two halves 0.3 s apart
};

// Its name on the command line.
const char* RelayModeName(RelayMode mode);

struct ServerOptions {
    std::vector<Endpoint> home;     // HTTP, TCP
    std::vector<Endpoint> tracker;  // probe answers, UDP
    std::vector<Endpoint> agent;    // probe answers, TCP
    std::vector<Endpoint> relay;    // byte-count echo, TCP

    // Connect-back requests, TCP; the callbacks' datagrams leave from the same address and port.
    std::vector<Endpoint> callback;
    RelayMode relayMode = RelayMode::Echo;
    unsigned threads = 0;  // 0: one per core
    size_t maxConnections = 10000;
    // Open TCP connections one source may hold (an IPv4 address, an IPv6 /64). A check run
    // holds one connection at a time for a few seconds, so even a carrier NAT address with
    // thousands of users behind it rarely needs more than a handful; one source can still
    // take only a fortieth of the default cap.
    size_t maxPerSource = 256;
    std::chrono::milliseconds idleTimeout{30000};
    // A connection's first request (home page head, agent probe, relay message) must be whole
    // this long after the accept, each later one this long after its first byte: a sender
    // that trickles keeps its connection no longer than one that stays silent.
    std::chrono::milliseconds requestTimeout{10000};
    std::chrono::milliseconds statsInterval{0};  // 0: only on SIGUSR1 and at exit
    double trackerRate = 10;                     // probes per second per source; 0: no limit
    double trackerBurst = 20;
    // Callback requests one source (as the per-source cap counts it) may make: this many at
    // once, then this many a minute.
    unsigned callbackPerMinute = 20;
    // How long a connection back may take to be accepted.
    std::chrono::milliseconds callbackTimeout{3000};
    // The home role's status document, served as it is; empty: one listing this process's
    // roles, all up.
    std::string statusFile;
    LogLevel logLevel = LogLevel::Info;
    bool help = false;

    bool HasRole() const {
        return !home.empty() || !tracker.empty() || !agent.empty() || !relay.empty() ||
               !callback.empty();
    }
};

struct OptionsResult {
    bool ok = false;
    ServerOptions options;
    std::string error;  // one line, without the program name
};

// Pure: reads argv, touches nothing else.
OptionsResult ParseOptions(int argc, const char* const* argv);

std::string UsageText();

}  // namespace server
