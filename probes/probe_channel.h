#pragma once

#include <cstdint>
#include <span>

// One probe's socket as its steps see it, so the steps (retries, pauses, lines) can be run
// against a scripted peer as well as a real socket.
enum class IoResult {
    Done,      // sent; or, for a receive, an answer came
    TimedOut,  // the 5 s time-out of the call ran out
    Failed,    // any other error
};

class ProbeChannel {
public:
    virtual ~ProbeChannel() = default;
    virtual IoResult Send(std::span<const uint8_t> bytes) = 0;
    virtual IoResult Receive() = 0;
};
