/*
 * Runs one bounded TCP request and answer on a non-blocking socket. BoundedExchange opens the
 * socket and hands it to Run, which switches it to non-blocking mode and then connects, sends and
 * receives in that order. Each step waits through WaitFor against deadlines fixed at the start. A
 * failure comes back as a status plus the errno left by the failing step, which BoundedExchange
 * records before it closes the socket.
 */
#include "platform/tcp_exchange.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/net.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` until the deadline: true when ready, false when the time is up.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Less than a millisecond left truncates to 0 and counts as expired, so poll is never
        // given a zero timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Leaves errno telling why on failure: ETIMEDOUT when the deadline passed first.
bool Connect(int fd, const sockaddr_in& peer, Clock::time_point deadline) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return true;
    // A non-blocking connect normally returns EINPROGRESS; the outcome is then read from SO_ERROR
    // once the socket is writable.
    if (errno != EINPROGRESS)
        return false;
    if (!WaitFor(fd, POLLOUT, deadline)) {
        errno = ETIMEDOUT;
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return false;
    errno = error;
    return error == 0;
}

bool SendAll(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        if (!WaitFor(fd, POLLOUT, deadline)) {
            errno = ETIMEDOUT;
            return false;
        }
        // MSG_NOSIGNAL stops a peer that has closed from raising SIGPIPE; the send fails with an
        // error instead.
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads until close, full buffer, a complete answer or the deadline. False on a read error.
bool Receive(int fd, char* buffer, size_t capacity, Clock::time_point deadline,
             const AnswerComplete& complete, ExchangeResult& result) {
    size_t& stored = result.received;
    // One byte is always left for the NUL: with capacity 8, at most 7 bytes are stored, and the
    // loop ends once stored reaches 7.
    while (stored + 1 < capacity) {
        // The completeness test runs before every wait, including once on the empty buffer.
        if (complete && complete(std::string_view(buffer, stored)))
            return true;
        if (!WaitFor(fd, POLLIN, deadline)) {
            // A timeout partway through the read still counts as success: the result keeps what
            // arrived and sets timedOut.
            result.timedOut = true;
            return true;
        }
        ssize_t n = recv(fd, buffer + stored, capacity - 1 - stored, 0);
        if (n == 0)
            return true;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0)
            return false;
        stored += static_cast<size_t>(n);
    }
    return true;
}

ExchangeStatus Run(int fd, const sockaddr_in& peer, std::string_view request, char* buffer,
                   size_t capacity, uint32_t boundMs, uint32_t connectBoundMs,
                   const AnswerComplete& complete, ExchangeResult& result) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(boundMs);
    // With boundMs 5000, a connectBoundMs of 1000 caps the connect at 1000 ms, while 9000 or 0
    // leave it at 5000.
    const auto connectDeadline =
        connectBoundMs != 0 ? std::min(deadline, start + std::chrono::milliseconds(connectBoundMs))
                            : deadline;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK) != 0) {
        return ExchangeStatus::ConnectFailed;
    }
    if (!Connect(fd, peer, connectDeadline))
        return ExchangeStatus::ConnectFailed;
    if (!SendAll(fd, request, deadline))
        return ExchangeStatus::SendFailed;
    if (!Receive(fd, buffer, capacity, deadline, complete, result))
        return ExchangeStatus::ReceiveFailed;
    return ExchangeStatus::Done;
}

}  // namespace

ExchangeResult BoundedExchange(const sockaddr_in& peer, std::string_view request, char* buffer,
                               size_t capacity, uint32_t boundMs, const AnswerComplete& complete,
                               uint32_t connectBoundMs) {
    ExchangeResult result;
    // With capacity 0 the call returns before touching the buffer, and the status stays NoSocket.
    if (capacity == 0)
        return result;
    std::memset(buffer, 0, capacity);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    result.status =
        Run(fd, peer, request, buffer, capacity, boundMs, connectBoundMs, complete, result);
    // errno is taken before the socket is closed, so the close cannot replace it; an exchange that
    // ends as Done keeps error 0 even when it timed out.
    if (result.status != ExchangeStatus::Done)
        result.error = errno;
    CloseSocket(fd);
    return result;
}

}  // namespace platform
