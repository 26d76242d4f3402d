#pragma once

#include <algorithm>
#include <cstddef>

// How the relay exchange puts an echo together from the pieces its connection hands over, kept
// apart from the socket so that any split of an echo can be driven through it.
namespace p2p {

struct EchoPieces {
    size_t received = 0;  // bytes of the echo taken
    bool closed = false;  // the relay closed the connection before the count
    bool failed = false;  // a receive failed, not for want of a piece in time; errno says why
};

// Takes the echo of `expected` bytes. `first(capacity)` and `next(capacity)` each receive one
// piece of at most `capacity` bytes and return its size, 0 when the relay has closed, or -1:
// `first` waits for the socket's own time-out, `next` only for the gap a later piece may
// follow the last within, and `waitedInVain()` tells that -1 from a failure. No receive asks for
// more than the echo still lacks (nor more than `room`): what follows the echo belongs to a
// later answer, and the next send drops it. A first piece that does not come is a failure.
template <class First, class Next, class WaitedInVain>
EchoPieces AssembleEcho(size_t expected, size_t room, First first, Next next,
                        WaitedInVain waitedInVain) {
    EchoPieces echo;
    auto piece = first(std::min(expected, room));  // as recv(): a count, 0 closed, -1 failed
    if (piece < 0) {
        echo.failed = true;
        return echo;
    }
    echo.received = static_cast<size_t>(piece);
    while (piece > 0 && echo.received < expected) {
        piece = next(std::min(expected - echo.received, room));
        if (piece < 0 && !waitedInVain()) {
            echo.failed = true;
            return echo;
        }
        if (piece > 0)
            echo.received += static_cast<size_t>(piece);
    }
    echo.closed = piece == 0 && echo.received < expected;
    return echo;
}

}  // namespace p2p
