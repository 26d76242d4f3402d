#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/test_sockets.h"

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
        listener_ = test_sockets::OpenTcp();
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        if (!platform::BindTo(listener_, loopback, 0) || listen(listener_, 4) != 0)
            return;
        port_ = platform::LocalPort(listener_);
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
            test_sockets::Close(connection_);
        test_sockets::Close(listener_);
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
            const int ready =
                test_sockets::PollIn(connection_ >= 0 ? connection_ : listener_, WaitMs());
            SendWhatIsDue();
            if (ready <= 0)
                continue;
            if (connection_ < 0) {
                Accept();
                continue;
            }
            uint8_t piece[4096];
            const long n = test_sockets::Receive(connection_, piece, sizeof piece);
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
        connection_ = test_sockets::Accept(listener_);
        // Parts sent apart must reach the client apart, not wait for each other's ACK.
        test_sockets::NoDelay(connection_);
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
            test_sockets::Send(connection_, reply.data(), reply.size());
        }
        if (closes)
            Drop();
    }

    void Drop() {
        test_sockets::Close(connection_);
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
    const int fd = test_sockets::OpenTcp();
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    const uint16_t port = platform::BindTo(fd, loopback, 0) ? platform::LocalPort(fd) : 0;
    test_sockets::Close(fd);
    return port;
}
