#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace server {

// Counters shared by every role and thread. Each sits on its own cache line: the relay bumps
// some of them on every exchange from several threads.
struct ServerStats {
    struct alignas(64) Counter {
        std::atomic<uint64_t> value{0};
        void Add(uint64_t n = 1) { value.fetch_add(n, std::memory_order_relaxed); }
        void Sub(uint64_t n = 1) { value.fetch_sub(n, std::memory_order_relaxed); }
        uint64_t Get() const { return value.load(std::memory_order_relaxed); }
    };

    Counter homeRequests;
    Counter trackerProbes;
    Counter trackerIgnored;
    Counter trackerRateLimited;
    Counter agentConnections;
    Counter agentProbes;
    Counter relayConnections;
    Counter relayActive;
    Counter relayBytes;
    Counter relayEnvelopesValid;
    Counter relayEnvelopesInvalid;
    Counter errors;
    Counter connectionsRejected;           // turned away at the connection limit
    Counter connectionsRejectedPerSource;  // turned away at the per-source limit
    Counter requestTimeouts;  // closed for a request or relay message not whole in time

    // The callback role: well-formed requests (refused ones included); those answered with a
    // refusal; connections closed unanswered (malformed, or not whole in time).
    Counter callbackRequests;
    Counter callbackRefused;
    Counter callbackDropped;
};

// The statistics as the fields of one log line ("home_requests=N ... rejected=N").
std::string FormatStatsFields(const ServerStats& stats);

}  // namespace server
