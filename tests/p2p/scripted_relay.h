#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A relay on 127.0.0.1 that answers each received piece as a script says: with some number of
// bytes, or not at all. It serves one connection at a time (the checks connect one after
// the other) and keeps every piece it received.
class ScriptedRelay {
public:
    using Bytes = std::vector<uint8_t>;
    // Bytes to answer the index-th piece (from 0, over all connections) of `size` bytes with;
    // a negative count leaves it unanswered, 0 closes the connection.
    using Answer = std::function<long(size_t index, size_t size)>;

    explicit ScriptedRelay(Answer answer) : answer_(std::move(answer)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            return;
        }
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedRelay() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (connection_ >= 0)
            close(connection_);
        close(listener_);
    }
    ScriptedRelay(const ScriptedRelay&) = delete;
    ScriptedRelay& operator=(const ScriptedRelay&) = delete;

    uint16_t Port() const { return port_; }
    std::vector<Bytes> Pieces() const {
        std::lock_guard lock(mutex_);
        return pieces_;
    }

    static long Echo(size_t, size_t size) { return static_cast<long>(size); }

private:
    void Serve() {
        while (!stop_) {
            pollfd fd{connection_ >= 0 ? connection_ : listener_, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0)
                continue;
            if (connection_ < 0) {
                connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            uint8_t piece[4096];
            const ssize_t n = recv(connection_, piece, sizeof piece, 0);
            if (n <= 0) {
                Drop();
                continue;
            }
            size_t index;
            {
                std::lock_guard lock(mutex_);
                index = pieces_.size();
                pieces_.emplace_back(piece, piece + n);
            }
            const long answer = answer_(index, static_cast<size_t>(n));
            if (answer == 0)
                Drop();
            if (answer > 0) {
                const Bytes reply(static_cast<size_t>(answer), 0x5A);
                send(connection_, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
    }
    void Drop() {
        close(connection_);
        connection_ = -1;
    }

    Answer answer_;
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Bytes> pieces_;
};

// A loopback port with nothing listening on it: bound once by the kernel's choice, then freed.
inline uint16_t UnusedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}
