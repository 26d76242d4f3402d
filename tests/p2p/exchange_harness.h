#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "check/catalogue.h"
#include "check/check_environment.h"
#include "support/log_recorder.h"
#include "support/recording_clock.h"
#include "wire/relay_inspect.h"

using P2PCheck = CHECK_RESULT (CCheckEnvironment::*)();

struct Protocol {
    const char* name;
    P2PCheck check;
    CHECK_RESULT success;
    CHECK_RESULT failure;
    WireForm form;  // what the relay sees
};

// Test names and failure messages show the protocol by name rather than its bytes.
inline void PrintTo(const Protocol& p, std::ostream* os) {
    *os << p.name;
}

inline const Protocol kProtocols[] = {
    {"Plain", &CCheckEnvironment::CheckP2PProtocol1, CHECK_P2P1_OK, CHECK_P2P1_FAILED,
     WireForm::Plain},
    {"Http", &CCheckEnvironment::CheckP2PProtocol2, CHECK_P2P2_OK, CHECK_P2P2_FAILED,
     WireForm::Http},
    {"Envelope", &CCheckEnvironment::CheckP2PProtocol3, CHECK_P2P3_OK, CHECK_P2P3_FAILED,
     WireForm::Envelope},
};

inline std::string T(unsigned id) {
    return std::string(catalogue::Text(id));
}

// The log of one P2P check against a relay on 127.0.0.1 (or a given host), with the pacing
// pauses recorded instead of slept.
struct CheckRun {
    CHECK_RESULT result;
    std::vector<std::string> lines;
    size_t posts;
    std::vector<std::string> reasons;  // what --verbose would say

    // The one reason given, when it holds every part.
    bool ReasonSays(std::initializer_list<std::string_view> parts) const {
        if (reasons.size() != 1)
            return false;
        for (std::string_view part : parts) {
            if (reasons[0].find(part) == std::string::npos)
                return false;
        }
        return true;
    }
};

inline CheckRun RunP2PCheck(P2PCheck check, uint16_t port, const std::string& host = "127.0.0.1") {
    LogRecorder log;
    RecordingClock clock;
    CheckContext context;
    context.clock = &clock;
    context.configFile = "/nonexistent/PlixCfg.ini";
    context.endpoints.relayHost = host;
    context.endpoints.relayPort = port;
    CCheckEnvironment env(&log, context);
    const CHECK_RESULT result = (env.*check)();
    return {result, log.Lines(), log.Posts().size(), log.Reasons()};
}

// The seven step lines of a check whose steps all passed at the first exchange.
inline std::vector<std::string> AllStepsPassed() {
    std::vector<std::string> lines;
    for (unsigned k = 125; k <= 143; k += 3)
        lines.push_back(T(k) + T(k + 1));
    return lines;
}
