#pragma once

#include <atomic>
#include <cstddef>

#include "server/callback_gate.h"
#include "server/io_pool.h"
#include "server/options.h"
#include "server/source_limit.h"
#include "server/stats.h"
#include "server/status_source.h"

namespace server {

// The cap on open TCP connections over all roles.
class ConnectionLimit {
public:
    explicit ConnectionLimit(size_t max) : max_(max) {}
    bool TryAcquire() {
        size_t current = open_.load(std::memory_order_relaxed);
        while (current < max_) {
            if (open_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }
    void Release() { open_.fetch_sub(1, std::memory_order_relaxed); }
    size_t Open() const { return open_.load(std::memory_order_relaxed); }

private:
    const size_t max_;
    std::atomic<size_t> open_{0};
};

// What every role reaches: the options, the counters, the loops and the connection caps; the
// callback role's shared limits and the home role's status document.
struct ServerContext {
    const ServerOptions& options;
    ServerStats& stats;
    IoPool& pool;
    ConnectionLimit& limit;
    SourceLimit& sources;
    CallbackGate& callbacks;
    StatusSource& status;
};

}  // namespace server
