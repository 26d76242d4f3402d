/*
 * Sends to the tracker and waits for the tracker's answer alone. Receive fixes one deadline and
 * loops until then: it checks for a refusal, re-arms the time-out, and reads a datagram. Datagrams
 * from others, interruptions and ICMP-reported errors go back to the top.
 */
#include "probes/tracker_socket.h"

#include <cerrno>
#include <chrono>

#include "platform/udp_errors.h"

namespace {
constexpr size_t kReceiveBuffer = 1024;

// Matches only IPv4 senders, comparing address and port as raw network-order values, so byte order
// never has to be converted.
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return platform::IsIPv4(a) && a.sin_addr.s_addr == b.sin_addr.s_addr &&
           a.sin_port == b.sin_port;
}

}  // namespace

TrackerSocket::TrackerSocket(int fd, sockaddr_in tracker, uint32_t receiveTimeoutMs)
    : fd_(fd), tracker_(tracker), receiveTimeoutMs_(receiveTimeoutMs) {}

IoResult TrackerSocket::Send(std::span<const uint8_t> bytes) {
    if (platform::SendTo(fd_, bytes.data(), bytes.size(), tracker_) >= 0)
        return IoResult::Done;
    return platform::IsTimeoutError(errno) ? IoResult::TimedOut : IoResult::Failed;
}

IoResult TrackerSocket::Receive() {
    using Clock = std::chrono::steady_clock;
    // Fixed once, before the loop, so datagrams from other senders and interrupted calls cannot
    // push the total wait past receiveTimeoutMs_.
    const auto deadline = Clock::now() + std::chrono::milliseconds(receiveTimeoutMs_);
    for (;;) {
        // Checked on every pass, so an ICMP error seen below is judged here on the next pass. On
        // Windows this is always false, so such errors are passed over until the deadline.
        if (platform::TakeRefusalFrom(fd_, tracker_))
            return IoResult::Done;
        // A false return ends the receive as a time-out without reading again.
        if (!platform::SetReceiveTimeoutUntil(fd_, deadline))
            return IoResult::TimedOut;
        char buffer[kReceiveBuffer];
        sockaddr_in sender{};
        if (platform::ReceiveFrom(fd_, buffer, sizeof buffer, &sender) >= 0) {
            // Of any length, empty and cut-off ones included; but only the tracker's.
            if (SameEndpoint(sender, tracker_))
                return IoResult::Done;
            continue;
        }
        // Copied at once so later calls cannot change the value tested below.
        const int error = errno;
        if (platform::IsTimeoutError(error))
            return IoResult::TimedOut;
        if (error == EINTR)
            continue;
        // An ICMP error surfaces as the call's error; whose it is, the queue tells.
        if (platform::IsIcmpReportedError(error))
            continue;
        return IoResult::Failed;
    }
}
