/*
 * Counts open connections per SourceKey under one mutex, admitting a source only while its count
 * is below the cap, and erasing its entry once the count falls to zero.
 */
#include "server/source_limit.h"

#include "server/source_key.h"

namespace server {

bool SourceLimit::TryAcquire(const asio::ip::address& source) {
    const uint64_t key = SourceKey(source);
    std::lock_guard lock(mutex_);
    uint32_t& open = open_[key];
    if (open >= max_) {
        return false;
    }
    ++open;
    return true;
}

void SourceLimit::Release(const asio::ip::address& source) {
    const uint64_t key = SourceKey(source);
    std::lock_guard lock(mutex_);
    auto it = open_.find(key);
    if (it != open_.end() && --it->second == 0)
        open_.erase(it);
}

size_t SourceLimit::Sources() {
    std::lock_guard lock(mutex_);
    return open_.size();
}

}  // namespace server
