#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "probe_fixture.h"

// A tracker on 127.0.0.1 that hands every request it receives to a script.
class ScriptedTracker {
public:
    using Script = std::function<void(ScriptedTracker&, size_t index, const sockaddr_in& from)>;

    explicit ScriptedTracker(Script script) : script_(std::move(script)) {
        fd_ = BindLoopback(SOCK_DGRAM, INADDR_LOOPBACK, &port_);
        timeval tv{0, 50000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedTracker() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t Port() const { return port_; }
    void Answer(const sockaddr_in& to, const std::string& bytes) {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        while (!stop_) {
            char buffer[2048];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got =
                recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got < 0)
                continue;
            size_t index;
            {
                std::lock_guard lock(mutex_);
                requests_.emplace_back(buffer, got);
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
        listen(listener_, 4);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedAgent() {
        shutdown(listener_, SHUT_RDWR);
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    uint16_t Port() const { return port_; }
    std::string Request() {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    void Serve() {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        timeval tv{0, 50000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[64];
        size_t have = 0;
        while (have < 28 && !stop_) {
            ssize_t n = recv(fd, buffer + have, 28 - have, 0);
            if (n == 0)
                break;
            if (n > 0)
                have += n;
        }
        {
            std::lock_guard lock(mutex_);
            request_.assign(buffer, have);
        }
        if (then_ == Then::Answer)
            send(fd, "ok", 2, MSG_NOSIGNAL);
        while (then_ != Then::Close && !stop_) {
            if (recv(fd, buffer, sizeof buffer, 0) == 0)
                break;
        }
        close(fd);
    }

    Then then_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
};
