// libFuzzer target for the relay exchange's assembly of an echo from the pieces its
// connection hands over, driven through a scripted connection instead of a socket. The
// relay's answer may come in any split, late, cut short by a close or by an error; the echo
// must count exactly the bytes that came in time, never take a byte beyond the count sent
// (it belongs to a later answer), and say why it stopped.
//
// Input: two bytes of the count sent (big-endian), one byte of the receive buffer's size (0:
// the program's 1024), then two bytes per event of the relay: the top two bits of the first
// are its kind (0 and 1 bytes within the gap, 2 bytes after it, 3 a close, or an error when
// the lowest bit is set), the other 14 bits one less than the number of bytes.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "p2p/echo_assembly.h"

namespace {

enum class Kind { Bytes, Late, Close, Error };

struct Event {
    Kind kind;
    size_t size;
};

// The relay's side as the kernel shows it to the receiving end: bytes that arrived wait to be
// read, a receive takes at most its capacity of them, and one with nothing waiting sees the
// next event, unless that comes after the gap the later pieces are waited for.
class ScriptedRelay {
public:
    ScriptedRelay(std::vector<Event> events, size_t expected, size_t room)
        : events_(std::move(events)), expected_(expected), room_(room) {}

    ssize_t Receive(size_t capacity, bool first) {
        Require(capacity <= room_, "a receive fits the buffer");
        Require(capacity <= expected_ - taken_, "a receive asks for no more than the echo lacks");
        Require(first || capacity > 0, "a later receive asks for something");
        if (capacity == 0)
            return 0;
        if (waiting_ == 0) {
            if (closed_)
                return 0;
            // Past the script, or a piece after the gap: the wait runs out.
            if (next_ == events_.size() || (events_[next_].kind == Kind::Late && !first)) {
                errno = EAGAIN;
                return -1;
            }
            const Event& e = events_[next_++];
            if (e.kind == Kind::Close) {
                closed_ = true;
                return 0;
            }
            if (e.kind == Kind::Error) {
                errno = ECONNRESET;
                return -1;
            }
            waiting_ = e.size;
        }
        const size_t n = std::min(capacity, waiting_);
        waiting_ -= n;
        taken_ += n;
        return static_cast<ssize_t>(n);
    }
    size_t Taken() const { return taken_; }

private:
    std::vector<Event> events_;
    size_t expected_;
    size_t room_;
    size_t next_ = 0;
    size_t waiting_ = 0;
    size_t taken_ = 0;
    bool closed_ = false;
};

// What the echo should be, worked out from the script alone.
p2p::EchoPieces Expected(const std::vector<Event>& events, size_t expected) {
    p2p::EchoPieces echo;
    size_t i = 0;
    for (; echo.received < expected && i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.kind == Kind::Close) {
            echo.closed = true;
            return echo;
        }
        if (e.kind == Kind::Error || (e.kind == Kind::Late && i > 0)) {
            echo.failed = e.kind == Kind::Error;
            return echo;
        }
        echo.received = std::min(expected, echo.received + e.size);
    }
    // Nothing at all within the socket's time-out fails the first receive.
    echo.failed = expected > 0 && i == 0;
    return echo;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const size_t expected = static_cast<size_t>(data[0]) << 8 | data[1];
    const size_t room = data[2] == 0 ? 1024 : data[2];
    std::vector<Event> events;
    for (size_t i = 3; i + 1 < size; i += 2) {
        const Kind kinds[] = {Kind::Bytes, Kind::Bytes, Kind::Late,
                              data[i + 1] & 1 ? Kind::Error : Kind::Close};
        events.push_back({kinds[data[i] >> 6], ((data[i] & 0x3fu) << 8 | data[i + 1]) + 1u});
    }

    ScriptedRelay relay(events, expected, room);
    const p2p::EchoPieces echo = p2p::AssembleEcho(
        expected, room, [&](size_t capacity) { return relay.Receive(capacity, true); },
        [&](size_t capacity) { return relay.Receive(capacity, false); },
        [] { return errno == EAGAIN; });

    const p2p::EchoPieces model = Expected(events, expected);
    Require(echo.received == relay.Taken(), "the echo counts every byte it took");
    Require(echo.received <= expected, "never more than the count sent");
    Require(echo.failed == model.failed, "an error, or no first piece, fails the echo");
    Require(echo.received == model.received, "the echo is every byte that came in time");
    Require(echo.closed == model.closed, "a close before the count says so");
    Require(!echo.closed || echo.received < expected, "a whole echo is not cut short");
    return 0;
}
