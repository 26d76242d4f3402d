#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "server/rate_limiter.h"
#include "server/source_limit.h"

namespace server {

// What the callback role's connections share: the rate of requests per source, the one
// callback under way per source, and the UDP sockets the datagrams leave from. Sources are
// counted as the per-source cap counts them (an IPv4 address, an IPv6 /64). Used from every
// loop.
class CallbackGate {
public:
    explicit CallbackGate(unsigned perMinute);

    // Takes one of the source's requests from its rate; false when it has none left.
    bool WithinRate(const asio::ip::address& source);
    // The one callback to the source under way, until Finish; false when one already is.
    bool Begin(const asio::ip::address& source);
    void Finish(const asio::ip::address& source);

    // The sockets are registered before the loops run and outlive them.
    void AddSender(const asio::ip::udp::endpoint& local, int fd);
    // The UDP socket bound where `local` (a request connection's own end) is bound, or -1.
    int SenderFor(const asio::ip::tcp::endpoint& local) const;
    // Whether `port` is one the role listens on: it never calls back to those.
    bool IsOwnPort(uint16_t port) const;

private:
    struct Sender {
        asio::ip::udp::endpoint local;
        int fd;
    };

    std::mutex mutex_;
    SourceRateLimiter limiter_;  // under mutex_
    SourceLimit underWay_{1};
    std::vector<Sender> senders_;
};

}  // namespace server
