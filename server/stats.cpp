/*
 * Renders every ServerStats counter as key=value pairs in the table's fixed order. Each counter is
 * read with its own relaxed load, so the line is not one snapshot taken across all counters.
 */
#include "server/stats.h"

namespace server {

std::string FormatStatsFields(const ServerStats& s) {
    struct Field {
        const char* key;
        const ServerStats::Counter& counter;
    };
    const Field fields[] = {
        {"home_requests", s.homeRequests},
        {"tracker_probes", s.trackerProbes},
        {"tracker_ignored", s.trackerIgnored},
        {"tracker_rate_limited", s.trackerRateLimited},
        {"agent_connections", s.agentConnections},
        {"agent_probes", s.agentProbes},
        {"relay_connections", s.relayConnections},
        {"relay_active", s.relayActive},
        {"relay_bytes", s.relayBytes},
        {"relay_envelopes_valid", s.relayEnvelopesValid},
        {"relay_envelopes_invalid", s.relayEnvelopesInvalid},
        {"errors", s.errors},
        {"rejected", s.connectionsRejected},
        {"rejected_per_source", s.connectionsRejectedPerSource},
        {"request_timeouts", s.requestTimeouts},
        {"callback_requests", s.callbackRequests},
        {"callback_refused", s.callbackRefused},
        {"callback_dropped", s.callbackDropped},
    };
    std::string out;
    for (const Field& field : fields) {
        // The space goes only between fields, never leading or trailing, for example
        // "home_requests=3 tracker_probes=0 ...".
        if (!out.empty())
            out += ' ';
        out += field.key;
        out += '=';
        out += std::to_string(field.counter.Get());
    }
    return out;
}

}  // namespace server
