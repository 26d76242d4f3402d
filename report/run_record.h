#pragma once

#include <string>
#include <vector>

#include "report/check_result.h"

// One check of a run, by the name the report gives it, with the outcome it showed.
struct CheckRecord {
    std::string name;  // "network", "upnp", "tracker_udp", "echo", "agent_tcp", "p2p_1".."p2p_3"
    CHECK_RESULT result = CHECK_DONE;
    bool ok = false;  // the check passed: a positive result
    bool operator==(const CheckRecord&) const = default;
};

// What a check run showed, kept for the diagnosis and the report after it: the log line by line
// as the dialog shows it, and the checks whose outcome was shown, in run order. A check that
// did not run (UPnP on a connection that is not LAN), or whose outcome a close hid, is not in it.
struct RunRecord {
    std::vector<std::string> log;
    std::vector<CheckRecord> checks;
};
