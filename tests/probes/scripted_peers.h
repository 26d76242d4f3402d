#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "probe_fixture.h"
#include "support/test_sockets.h"

// A tracker on 127.0.0.1 that hands every request it receives to a script.
class ScriptedTracker {
public:
    using Script = std::function<void(ScriptedTracker&, size_t index, const sockaddr_in& from)>;

    explicit ScriptedTracker(Script script) : script_(std::move(script)) {
        fd_ = BindLoopback(SOCK_DGRAM, INADDR_LOOPBACK, &port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedTracker() {
        stop_ = true;
        thread_.join();
        test_sockets::Close(fd_);
    }
    uint16_t Port() const { return port_; }
    void Answer(const sockaddr_in& to, const std::string& bytes) {
        test_sockets::SendTo(fd_, bytes, to);
    }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        while (!stop_) {
            if (test_sockets::PollIn(fd_, 50) <= 0)
                continue;
            char buffer[2048];
            sockaddr_in from{};
            const long got = test_sockets::ReceiveFrom(fd_, buffer, sizeof buffer, &from);
            if (got < 0)
                continue;
            size_t index;
            {
                std::lock_guard lock(mutex_);
                requests_.emplace_back(buffer, static_cast<size_t>(got));
                index = requests_.size() - 1;
            }
            script_(*this, index, from);
        }
    }

    Script script_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// An agent on 127.0.0.1 that accepts one connection, reads the probe request and then does
// what the test asks: close, answer, or hold the connection until the agent is destroyed.
class ScriptedAgent {
public:
    enum class Then { Close, Answer, Hold };

    explicit ScriptedAgent(Then then) : then_(then) {
        listener_ = BindLoopback(SOCK_STREAM, INADDR_LOOPBACK, &port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedAgent() {
        stop_ = true;
        thread_.join();
        test_sockets::Close(listener_);
    }
    uint16_t Port() const { return port_; }
    std::string Request() {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    // Waits for the connection, and for each read, in short turns, so that the destructor's
    // stop is seen on both systems (Winsock does not end a blocked accept on shutdown()).
    void Serve() {
        while (!stop_ && test_sockets::PollIn(listener_, 50) <= 0) {
        }
        if (stop_)
            return;
        const int fd = test_sockets::Accept(listener_);
        if (fd < 0)
            return;
        char buffer[64];
        size_t have = 0;
        while (have < 28 && !stop_) {
            if (test_sockets::PollIn(fd, 50) <= 0)
                continue;
            const long n = test_sockets::Receive(fd, buffer + have, 28 - have);
            if (n <= 0)
                break;
            have += static_cast<size_t>(n);
        }
        {
            std::lock_guard lock(mutex_);
            request_.assign(buffer, have);
        }
        if (then_ == Then::Answer)
            test_sockets::Send(fd, "ok", 2);
        while (then_ != Then::Close && !stop_) {
            if (test_sockets::PollIn(fd, 50) > 0 &&
                test_sockets::Receive(fd, buffer, sizeof buffer) <= 0)
                break;
        }
        test_sockets::Close(fd);
    }

    Then then_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
};
