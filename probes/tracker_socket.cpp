#include "probes/tracker_socket.h"

#include <linux/errqueue.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/net.h"

namespace {
constexpr size_t kReceiveBuffer = 1024;

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == AF_INET && a.sin_addr.s_addr == b.sin_addr.s_addr &&
           a.sin_port == b.sin_port;
}

// The errors an ICMP message turns into on a socket with IP_RECVERR. recvfrom on an unbound
// UDP socket gives none of them for any other reason.
bool IsIcmpReportedError(int error) {
    switch (error) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENONET:
        case ENOPROTOOPT:
        case EOPNOTSUPP:
        case EMSGSIZE:
        case EACCES:
        case EPROTO:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool IsRefusalFrom(const sockaddr_in& tracker, const sock_extended_err& error,
                   const sockaddr_in* offender, const sockaddr_in& originalDestination) {
    return error.ee_origin == SO_EE_ORIGIN_ICMP && offender != nullptr &&
           offender->sin_family == AF_INET &&
           offender->sin_addr.s_addr == tracker.sin_addr.s_addr &&
           SameEndpoint(originalDestination, tracker);
}

TrackerSocket::TrackerSocket(int fd, sockaddr_in tracker, uint32_t receiveTimeoutMs)
    : fd_(fd), tracker_(tracker), receiveTimeoutMs_(receiveTimeoutMs) {}

IoResult TrackerSocket::Send(std::span<const uint8_t> bytes) {
    ssize_t n = sendto(fd_, bytes.data(), bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&tracker_), sizeof tracker_);
    if (n >= 0)
        return IoResult::Done;
    return platform::IsTimeoutError(errno) ? IoResult::TimedOut : IoResult::Failed;
}

// Reads the whole error queue without waiting. A refusal from the tracker may wait there
// even when a send has already taken the pending error it raised.
bool TrackerSocket::TrackerRefused() {
    bool refused = false;
    for (;;) {
        sockaddr_in destination{};
        alignas(cmsghdr) char control[512];
        char data[kReceiveBuffer];
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_name = &destination;
        msg.msg_namelen = sizeof destination;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return refused;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR)
                continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            sockaddr_in offender{};
            const size_t offenderAt = sizeof error;
            const bool hasOffender = c->cmsg_len >= CMSG_LEN(offenderAt + sizeof offender);
            if (hasOffender)
                std::memcpy(&offender, CMSG_DATA(c) + offenderAt, sizeof offender);
            if (IsRefusalFrom(tracker_, error, hasOffender ? &offender : nullptr, destination)) {
                refused = true;
            }
        }
    }
}

IoResult TrackerSocket::Receive() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(receiveTimeoutMs_);
    for (;;) {
        if (TrackerRefused())
            return IoResult::Done;
        if (!platform::SetReceiveTimeoutUntil(fd_, deadline))
            return IoResult::TimedOut;
        char buffer[kReceiveBuffer];
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender),
                             &senderSize);
        if (n >= 0) {
            // Of any length, empty and cut-off ones included; but only the tracker's.
            if (SameEndpoint(sender, tracker_))
                return IoResult::Done;
            continue;
        }
        const int error = errno;
        if (platform::IsTimeoutError(error))
            return IoResult::TimedOut;
        if (error == EINTR)
            continue;
        // An ICMP error surfaces as the call's error; whose it is, the queue tells.
        if (IsIcmpReportedError(error))
            continue;
        return IoResult::Failed;
    }
}
