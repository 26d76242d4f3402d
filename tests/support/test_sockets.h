#pragma once

// The socket calls of the tests' scripted peers, the same on Linux and Windows: descriptors are
// ints on both, buffers are passed as char, and Winsock is started before the first socket.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After the two above: WSARecvMsg and the IN_PKTINFO control message.
#include <mswsock.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/net.h"

namespace test_sockets {

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
#else
using PollEntry = pollfd;
#endif

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) that child processes do not inherit; -1 when
// none. On Windows made for overlapped use, as socket() makes one: Winsock's receive time-out
// works only on such a socket.
inline int Open(int type) {
#ifdef _WIN32
    if (!platform::StartNetworking())
        return -1;
    const SOCKET s =
        WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
#else
    return socket(AF_INET, type | SOCK_CLOEXEC, 0);
#endif
}

inline int OpenTcp() {
    return Open(SOCK_STREAM);
}
inline int OpenUdp() {
    return Open(SOCK_DGRAM);
}

inline int Accept(int listener) {
#ifdef _WIN32
    const SOCKET s = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
#else
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

inline void Close(int fd) {
#ifdef _WIN32
    closesocket(static_cast<SOCKET>(fd));
#else
    close(fd);
#endif
}

// An IPv4 address and port (both in host order) as a socket address.
inline sockaddr_in Endpoint(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// A dotted address and a port (host order) as a socket address; 0.0.0.0 for a text that is
// not one.
inline sockaddr_in Endpoint(const std::string& dotted, uint16_t port) {
    sockaddr_in a = Endpoint(uint32_t{0}, port);
    inet_pton(AF_INET, dotted.c_str(), &a.sin_addr);
    return a;
}

// The port `fd` is bound to (host order), 0 when none.
inline uint16_t BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
#ifdef _WIN32
    if (getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return 0;
#else
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return 0;
#endif
    return ntohs(a.sin_port);
}

inline bool Bind(int fd, const sockaddr_in& at) {
#ifdef _WIN32
    return bind(static_cast<SOCKET>(fd), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
#else
    return bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
#endif
}

inline bool Listen(int fd, int backlog = 16) {
#ifdef _WIN32
    return listen(static_cast<SOCKET>(fd), backlog) == 0;
#else
    return listen(fd, backlog) == 0;
#endif
}

// A socket of `type` bound to `at` (port 0: one of the kernel's choice), listening when it is
// a stream socket; -1 when it cannot be bound. Linux gets SO_REUSEADDR, so that a port a test
// used a moment ago can be bound again; Windows does not, where that option would let two
// sockets share the port.
inline int BoundSocket(int type, const sockaddr_in& at) {
    const int fd = Open(type);
    if (fd < 0)
        return -1;
#ifndef _WIN32
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    if (!Bind(fd, at) || (type == SOCK_STREAM && !Listen(fd))) {
        Close(fd);
        return -1;
    }
    return fd;
}

// A port on 127.0.0.1 that nothing listens on: bound once by the kernel's choice, then freed.
inline uint16_t FreeLoopbackPort(int type) {
    const int fd = Open(type);
    Bind(fd, Endpoint(INADDR_LOOPBACK, 0));
    const uint16_t port = BoundPort(fd);
    Close(fd);
    return port;
}

// Waits up to `ms` for any of `count` entries; as poll(): > 0 when some are ready.
inline int Poll(PollEntry* entries, size_t count, int ms) {
#ifdef _WIN32
    return WSAPoll(entries, static_cast<ULONG>(count), ms);
#else
    return poll(entries, count, ms);
#endif
}

inline PollEntry PollFor(int fd) {
#ifdef _WIN32
    return PollEntry{static_cast<SOCKET>(fd), POLLIN, 0};
#else
    return PollEntry{fd, POLLIN, 0};
#endif
}

// Readable (or, for a listener, a connection waiting) within `ms`: > 0; 0 when not; < 0 error.
inline int PollIn(int fd, int ms) {
    PollEntry p = PollFor(fd);
    return Poll(&p, 1, ms);
}

inline long Send(int fd, const void* data, size_t size) {
#ifdef _WIN32
    return send(static_cast<SOCKET>(fd), static_cast<const char*>(data), static_cast<int>(size), 0);
#else
    return send(fd, data, size, MSG_NOSIGNAL);
#endif
}

inline long Send(int fd, const std::string& bytes) {
    return Send(fd, bytes.data(), bytes.size());
}

inline long Receive(int fd, void* buffer, size_t size) {
#ifdef _WIN32
    return recv(static_cast<SOCKET>(fd), static_cast<char*>(buffer), static_cast<int>(size), 0);
#else
    return recv(fd, buffer, size, 0);
#endif
}

inline long SendTo(int fd, const std::string& bytes, const sockaddr_in& to) {
#ifdef _WIN32
    return sendto(static_cast<SOCKET>(fd), bytes.data(), static_cast<int>(bytes.size()), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
#else
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to);
#endif
}

inline long ReceiveFrom(int fd, void* buffer, size_t size, sockaddr_in* from) {
    socklen_t n = sizeof *from;
#ifdef _WIN32
    return recvfrom(static_cast<SOCKET>(fd), static_cast<char*>(buffer), static_cast<int>(size), 0,
                    reinterpret_cast<sockaddr*>(from), &n);
#else
    return recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(from), &n);
#endif
}

// IP_PKTINFO on a UDP socket: ReceiveWithDestination then tells which local address each
// datagram was sent to, which a socket bound to every address cannot tell otherwise.
inline bool WantDestinations(int fd) {
    const int on = 1;
#ifdef _WIN32
    return setsockopt(static_cast<SOCKET>(fd), IPPROTO_IP, IP_PKTINFO,
                      reinterpret_cast<const char*>(&on), sizeof on) == 0;
#else
    return setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
#endif
}

// One datagram with its sender and the address it was sent to (host order; 0 when the socket
// does not want destinations). As recvfrom().
inline long ReceiveWithDestination(int fd, void* buffer, size_t size, sockaddr_in* from,
                                   uint32_t* to) {
    *to = 0;
#ifdef _WIN32
    // WSARecvMsg is an extension function: its address comes from the socket.
    LPFN_WSARECVMSG receiveMessage = nullptr;
    GUID id = WSAID_WSARECVMSG;
    DWORD got = 0;
    if (WSAIoctl(static_cast<SOCKET>(fd), SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id,
                 &receiveMessage, sizeof receiveMessage, &got, nullptr, nullptr) != 0)
        return -1;
    char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    WSABUF data{static_cast<ULONG>(size), static_cast<char*>(buffer)};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(from);
    message.namelen = sizeof *from;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control = WSABUF{sizeof control, control};
    DWORD n = 0;
    if (receiveMessage(static_cast<SOCKET>(fd), &message, &n, nullptr, nullptr) != 0)
        return -1;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr;
         c = WSA_CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            *to = ntohl(info.ipi_addr.s_addr);
        }
    }
    return static_cast<long>(n);
#else
    char control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec data{buffer, size};
    msghdr message{};
    message.msg_name = from;
    message.msg_namelen = sizeof *from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &message, 0);
    if (n < 0)
        return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            *to = ntohl(info.ipi_addr.s_addr);
        }
    }
    return static_cast<long>(n);
#endif
}

// Whether a datagram from a UDP socket bound to 127.0.0.2 arrives from 127.0.0.2, as on Linux
// and Windows. Wine sends it from 127.0.0.1, and lets only one UDP socket have a port on all
// the loopback addresses: a test that needs a peer at a second loopback address cannot have
// one there.
inline bool SendsFromEachLoopbackAddress() {
    const int receiver = BoundSocket(SOCK_DGRAM, Endpoint(INADDR_LOOPBACK, 0));
    const int sender = BoundSocket(SOCK_DGRAM, Endpoint(INADDR_LOOPBACK + 1, 0));
    bool fromItsAddress = false;
    if (receiver >= 0 && sender >= 0 &&
        SendTo(sender, "?", Endpoint(INADDR_LOOPBACK, BoundPort(receiver))) == 1 &&
        PollIn(receiver, 1000) > 0) {
        char byte;
        sockaddr_in from{};
        fromItsAddress = ReceiveFrom(receiver, &byte, 1, &from) == 1 &&
                         ntohl(from.sin_addr.s_addr) == INADDR_LOOPBACK + 1;
    }
    for (int fd : {receiver, sender}) {
        if (fd >= 0)
            Close(fd);
    }
    return fromItsAddress;
}

inline void NoDelay(int fd) {
    const int on = 1;
#ifdef _WIN32
    setsockopt(static_cast<SOCKET>(fd), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&on), sizeof on);
#else
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#endif
}

}  // namespace test_sockets
