/*
 * Reads the ICMP errors that Linux queues on a UDP socket with IP_RECVERR, and decides whether one
 * of them is a refusal by a given peer. EnableIcmpErrors has to be set on the socket before the
 * probe's datagrams go out for any error to be queued. TakeRefusalFrom then drains the queue and
 * tests each IP_RECVERR entry with IsRefusalFrom.
 */
#include "platform/udp_errors.h"

#include <linux/errqueue.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr size_t kQueuedDatagramBytes = 1024;

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    // Only the first argument's family is checked; in this file it is the queued datagram's
    // original destination, which recvmsg fills in through msg_name.
    return a.sin_family == AF_INET && a.sin_addr.s_addr == b.sin_addr.s_addr &&
           a.sin_port == b.sin_port;
}

}  // namespace

bool EnableIcmpErrors(int fd) {
    int on = 1;
    return setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on) == 0;
}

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

bool IsRefusalFrom(const sockaddr_in& peer, const sock_extended_err& error,
                   const sockaddr_in* offender, const sockaddr_in& originalDestination) {
    // An ICMP origin rules out errors raised by the local stack itself, and the offender must
    // carry the peer's address.
    return error.ee_origin == SO_EE_ORIGIN_ICMP && offender != nullptr &&
           offender->sin_family == AF_INET && offender->sin_addr.s_addr == peer.sin_addr.s_addr &&
           SameEndpoint(originalDestination, peer);
}

bool TakeRefusalFrom(int fd, const sockaddr_in& peer) {
    bool refused = false;
    for (;;) {
        sockaddr_in destination{};
        alignas(cmsghdr) char control[512];
        char data[kQueuedDatagramBytes];
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_name = &destination;
        msg.msg_namelen = sizeof destination;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_DONTWAIT makes an empty queue end the loop at once with an error; every queued entry
        // is read, even after a refusal has been found.
        if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return refused;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR)
                continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            sockaddr_in offender{};
            const size_t offenderAt = sizeof error;
            // The offender address follows sock_extended_err in the control data. Whether it is
            // there is judged by cmsg_len, and memcpy avoids relying on the alignment of
            // CMSG_DATA.
            const bool hasOffender = c->cmsg_len >= CMSG_LEN(offenderAt + sizeof offender);
            if (hasOffender)
                std::memcpy(&offender, CMSG_DATA(c) + offenderAt, sizeof offender);
            if (IsRefusalFrom(peer, error, hasOffender ? &offender : nullptr, destination))
                refused = true;
        }
    }
}

}  // namespace platform
