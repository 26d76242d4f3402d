/*
 * Runs one TCP request and answer under a time bound. BoundedExchange opens the socket, Run makes
 * it non-blocking, then connects, sends the whole request and reads the answer, and finally the
 * socket is closed. Every wait goes through WaitFor's select against deadlines fixed once at the
 * start, so time spent connecting and sending shortens the time left to receive. The
 * ExchangeResult records which stage failed, the errno of that failure, the bytes stored and
 * whether time ran out.
 */
#include "platform/tcp_exchange.h"

#include <winsock2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/net.h"
#include "platform/win/winsock_errors.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Yes also covers a socket flagged in the exception set; a caller that needs to tell the two apart
// passes `failed`.
enum class Ready { Yes, TimeUp, Failed };

// Waits with select() until `fd` can be read from (or written to, with `write`), or the
// deadline. A connect that fails shows in the exception set: Winsock never marks such a
// socket writable, where poll() on Linux does.
Ready WaitFor(SOCKET fd, bool write, Clock::time_point deadline, bool* failed = nullptr) {
    // Rounded up, so 0.4 ms left waits 1 ms rather than 0; a deadline already past reports TimeUp
    // without calling select.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return Ready::TimeUp;
    const long wait = static_cast<long>(std::min<int64_t>(left.count(), INT_MAX));
    fd_set ready;
    fd_set exceptions;
    FD_ZERO(&ready);
    FD_ZERO(&exceptions);
    FD_SET(fd, &ready);
    FD_SET(fd, &exceptions);
    timeval tv{};
    tv.tv_sec = wait / 1000;
    tv.tv_usec = (wait % 1000) * 1000;
    const int n = write ? select(0, nullptr, &ready, &exceptions, &tv)
                        : select(0, &ready, nullptr, &exceptions, &tv);
    if (n == SOCKET_ERROR) {
        win::SetErrnoFromWinsock();
        return Ready::Failed;
    }
    if (n == 0)
        return Ready::TimeUp;
    if (failed != nullptr)
        *failed = FD_ISSET(fd, &exceptions) != 0;
    return Ready::Yes;
}

// Leaves errno telling why on failure: ETIMEDOUT when the deadline passed first.
bool Connect(SOCKET fd, const sockaddr_in& peer, Clock::time_point deadline) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return true;
    // A non-blocking connect reports WSAEWOULDBLOCK while it is still in progress; any other error
    // fails at once.
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        win::SetErrnoFromWinsock();
        return false;
    }
    bool failed = false;
    switch (WaitFor(fd, true, deadline, &failed)) {
        case Ready::TimeUp:
            errno = ETIMEDOUT;
            return false;
        case Ready::Failed:
            return false;
        case Ready::Yes:
            break;
    }
    int error = 0;
    int length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        win::SetErrnoFromWinsock();
        return false;
    }
    // SO_ERROR carries the connect's outcome; when it is clear but the exception set fired,
    // refused is reported so the caller still sees a failure.
    if (error == 0 && failed)
        error = WSAECONNREFUSED;
    if (error != 0) {
        errno = win::ErrnoFromWinsock(error);
        return false;
    }
    return true;
}

bool SendAll(SOCKET fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        switch (WaitFor(fd, true, deadline)) {
            case Ready::TimeUp:
                errno = ETIMEDOUT;
                return false;
            case Ready::Failed:
                return false;
            case Ready::Yes:
                break;
        }
        const int size = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
        const int n = send(fd, data.data(), size, 0);
        // Select said writable but the send would still block: go back and wait again, the
        // deadline bounding the retries.
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        if (n == SOCKET_ERROR) {
            win::SetErrnoFromWinsock();
            return false;
        }
        if (n == 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads until close, full buffer, a complete answer or the deadline. False on a read error.
bool Receive(SOCKET fd, char* buffer, size_t capacity, Clock::time_point deadline,
             const AnswerComplete& complete, ExchangeResult& result) {
    size_t& stored = result.received;
    // One byte is always kept back, and BoundedExchange zeroed the buffer, so the data stays
    // NUL-terminated: a capacity of 8 stores at most 7.
    while (stored + 1 < capacity) {
        // Checked before each wait, so an answer already complete returns without waiting for
        // more.
        if (complete && complete(std::string_view(buffer, stored)))
            return true;
        switch (WaitFor(fd, false, deadline)) {
            case Ready::TimeUp:
                // Running out of time is not a read error: whatever arrived stays counted in
                // result.received.
                result.timedOut = true;
                return true;
            case Ready::Failed:
                return false;
            case Ready::Yes:
                break;
        }
        const int room = static_cast<int>(std::min<size_t>(capacity - 1 - stored, INT_MAX));
        const int n = recv(fd, buffer + stored, room, 0);
        // The peer closed the connection: a normal end of the answer.
        if (n == 0)
            return true;
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        if (n == SOCKET_ERROR) {
            win::SetErrnoFromWinsock();
            return false;
        }
        stored += static_cast<size_t>(n);
    }
    return true;
}

ExchangeStatus Run(SOCKET fd, const sockaddr_in& peer, std::string_view request, char* buffer,
                   size_t capacity, uint32_t boundMs, uint32_t connectBoundMs,
                   const AnswerComplete& complete, ExchangeResult& result) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(boundMs);
    // A connectBoundMs of 0 gives connect the whole bound; otherwise it gets the earlier deadline,
    // e.g. boundMs 5000 and connectBoundMs 1000 give connect 1 s, with send and receive still
    // ending 5 s after start.
    const auto connectDeadline =
        connectBoundMs != 0 ? std::min(deadline, start + std::chrono::milliseconds(connectBoundMs))
                            : deadline;
    // Non-blocking, so connect, send and recv return at once and only WaitFor's select waits.
    u_long nonBlocking = 1;
    if (ioctlsocket(fd, FIONBIO, &nonBlocking) != 0) {
        win::SetErrnoFromWinsock();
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
    // With no room even for the terminator, nothing is sent and the default result comes back.
    if (capacity == 0)
        return result;
    std::memset(buffer, 0, capacity);
    const int fd = OpenTcpSocket();
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    result.status = Run(static_cast<SOCKET>(fd), peer, request, buffer, capacity, boundMs,
                        connectBoundMs, complete, result);
    // errno is read before CloseSocket; CloseSocket keeps errno unchanged in any case.
    if (result.status != ExchangeStatus::Done)
        result.error = errno;
    CloseSocket(fd);
    return result;
}

}  // namespace platform
