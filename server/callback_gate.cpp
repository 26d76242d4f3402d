/*
 * Shares state among all callback connections: a per-source request rate, one slot per source for
 * a callback under way, and the registered UDP senders. Only the rate limiter is taken under
 * mutex_. The sender list is only read once registration is done.
 */
#include "server/callback_gate.h"

#include <algorithm>

namespace server {

// The limiter gets perMinute / 60.0 and perMinute, so 120 a minute gives 2.0 and 120, and 30 gives
// a fractional 0.5.
CallbackGate::CallbackGate(unsigned perMinute) : limiter_(perMinute / 60.0, perMinute) {}

bool CallbackGate::WithinRate(const asio::ip::address& source) {
    std::lock_guard lock(mutex_);
    return limiter_.Allow(source, SourceRateLimiter::Clock::now());
}

bool CallbackGate::Begin(const asio::ip::address& source) {
    return underWay_.TryAcquire(source);
}

void CallbackGate::Finish(const asio::ip::address& source) {
    underWay_.Release(source);
}

void CallbackGate::AddSender(const asio::ip::udp::endpoint& local, int fd) {
    senders_.push_back({local, fd});
}

int CallbackGate::SenderFor(const asio::ip::tcp::endpoint& local) const {
    for (const Sender& sender : senders_) {
        // A sender bound to the unspecified address matches any local address on its port, so one
        // wildcard UDP socket serves connections accepted on every interface. The first match in
        // registration order wins.
        if (sender.local.port() == local.port() && (sender.local.address() == local.address() ||
                                                    sender.local.address().is_unspecified())) {
            return sender.fd;
        }
    }
    // With -1, SendNonce in the callback role reports the datagram as unsent.
    return -1;
}

bool CallbackGate::IsOwnPort(uint16_t port) const {
    return std::any_of(senders_.begin(), senders_.end(),
                       [port](const Sender& sender) { return sender.local.port() == port; });
}

}  // namespace server
