#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "server/endpoint.h"
#include "server/log.h"

namespace server {

struct ServerOptions {
    std::vector<Endpoint> home;     // HTTP, TCP
    std::vector<Endpoint> tracker;  // probe answers, UDP
    std::vector<Endpoint> agent;    // probe answers, TCP
    std::vector<Endpoint> relay;    // byte-count echo, TCP
    unsigned threads = 0;           // 0: one per core
    size_t maxConnections = 10000;
    std::chrono::milliseconds idleTimeout{30000};
    std::chrono::milliseconds statsInterval{0};  // 0: only on SIGUSR1 and at exit
    double trackerRate = 10;                     // probes per second per source; 0: no limit
    double trackerBurst = 20;
    LogLevel logLevel = LogLevel::Info;
    bool help = false;

    bool HasRole() const {
        return !home.empty() || !tracker.empty() || !agent.empty() || !relay.empty();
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
