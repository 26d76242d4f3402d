#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "wire/relay_inspect.h"

namespace server {

// Follows the client's step messages through the relay's reads, so that the relay can hold a
// message to the request time-out however it is split: a message is whole when the bytes read
// since the last whole one are one of the wire forms. Bytes that never become one (garbage, or
// a sender that trickles) stay "in a message" until they reach the size of the largest form;
// past that they are taken as delivered, since a sender that fast holds nothing up.
// Keeps the pieces of an unfinished message only, so an idle connection holds no buffer.
class RelayMessageTracker {
public:
    // The longest wire form the client sends (an HTTP request around the piece message).
    static constexpr size_t kLongestMessage = 1024;

    // Takes one read and what the inspection made of it alone; true when a message is now
    // whole (or the bytes can no longer be one), false while one is unfinished.
    bool Add(const uint8_t* data, size_t size, const PieceReport& alone);
    bool InMessage() const { return size_ > 0; }

private:
    void Reset();

    std::unique_ptr<uint8_t[]> pending_;
    size_t size_ = 0;
};

}  // namespace server
