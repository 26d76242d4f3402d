#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A relay on 127.0.0.1 that answers each received piece as a script says: with some bytes, at
// once or later, in one piece or several, by closing the connection, or not at all. It serves
// one connection at a time (the checks connect one after the other) and keeps every piece it
// received.
class ScriptedRelay {
public:
    using Bytes = std::vector<uint8_t>;
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;

    // One part of a reply: `bytes` bytes, sent `after` the reply's previous part (the first
    // part: after the piece it answers). 0 bytes closes the connection.
    struct Part {
        long bytes;
        Millis after{0};
    };
    using Reply = std::vector<Part>;
    // The reply to the index-th piece (from 0, over all connections) of `size` bytes. Replies
    // go out in order, as one stream: a reply never overtakes an earlier one still waiting, and
    // parts due together go out in one send.
    using Script = std::function<Reply(size_t index, size_t size)>;
    // The short form: that many bytes at once; a negative count leaves the piece unanswered,
    // 0 closes the connection.
    using Answer = std::function<long(size_t index, size_t size)>;

    explicit ScriptedRelay(Script script) : script_(std::move(script)) {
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
    explicit ScriptedRelay(Answer answer)
        : ScriptedRelay(Script([answer = std::move(answer)](size_t index, size_t size) {
              const long bytes = answer(index, size);
              return bytes < 0 ? Reply{} : Reply{{bytes}};
          })) {}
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
    struct Due {
        Clock::time_point at;
        long bytes;
    };

    void Serve() {
        while (!stop_) {
            pollfd fd{connection_ >= 0 ? connection_ : listener_, POLLIN, 0};
            const int ready = poll(&fd, 1, WaitMs());
            SendWhatIsDue();
            if (ready <= 0)
                continue;
            if (connection_ < 0) {
                Accept();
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
            Queue(script_(index, static_cast<size_t>(n)));
        }
    }

    void Accept() {
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Parts sent apart must reach the client apart, not wait for each other's ACK.
        const int on = 1;
        setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    void Queue(const Reply& reply) {
        Clock::time_point at = Clock::now();
        for (const Part& part : reply) {
            at += part.after;
            const Clock::time_point after = queue_.empty() ? at : queue_.back().at;
            queue_.push_back({std::max(at, after), part.bytes});
        }
    }

    // Short enough to see the stop flag; no later than the next part due.
    int WaitMs() const {
        if (queue_.empty())
            return 20;
        const auto left = std::chrono::ceil<Millis>(queue_.front().at - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 20));
    }

    void SendWhatIsDue() {
        size_t count = 0;
        bool closes = false;
        const Clock::time_point now = Clock::now();
        while (!queue_.empty() && queue_.front().at <= now && !closes) {
            closes = queue_.front().bytes == 0;
            count += static_cast<size_t>(queue_.front().bytes);
            queue_.pop_front();
        }
        if (count > 0) {
            const Bytes reply(count, 0x5A);
            send(connection_, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        if (closes)
            Drop();
    }

    void Drop() {
        close(connection_);
        connection_ = -1;
        queue_.clear();
    }

    Script script_;
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::deque<Due> queue_;  // the relay thread's own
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
