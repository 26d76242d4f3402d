#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "check/check_run.h"
#include "platform/notify_target.h"

// A front end for tests: it takes the posted messages synchronously and keeps the log as the
// dialog would show it (new line vs append, lines dropped once a close has begun), plus the
// raw posts for byte-level assertions.
class LogRecorder final : public platform::NotifyTarget {
public:
    struct Post {
        std::string text;
        int packed;
        size_t blockSize;  // bytes up to and including the first NUL
    };

    explicit LogRecorder(CheckRunFlags* flags = nullptr) : flags_(flags) {}

    void PostCheckMessage(platform::MessageText text, int packed) override {
        std::lock_guard lock(mutex_);
        std::string s(text.get());
        posts_.push_back({s, packed, s.size() + 1});
        if (flags_ != nullptr && !flags_->m_bRunning)
            return;
        if ((packed & 1) != 0 || lines_.empty()) {
            lines_.push_back(s);
        } else {
            lines_.back() += s;
        }
    }
    void PostConnectionType(int type) override {
        std::lock_guard lock(mutex_);
        connectionTypes_.push_back(type);
        if (flags_ != nullptr)
            OnConnectionType(*flags_, type);
    }
    void PostRecheckEnabled(bool enabled) override {
        std::lock_guard lock(mutex_);
        recheckEnabled_.push_back(enabled);
    }
    void PostFailureReason(std::string reason) override {
        std::lock_guard lock(mutex_);
        reasons_.push_back(std::move(reason));
    }

    void SetFlags(CheckRunFlags* flags) {
        std::lock_guard lock(mutex_);
        flags_ = flags;
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<Post> Posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    std::vector<int> ConnectionTypes() const {
        std::lock_guard lock(mutex_);
        return connectionTypes_;
    }
    std::vector<std::string> Reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }
    std::vector<bool> RecheckEnabled() const {
        std::lock_guard lock(mutex_);
        return recheckEnabled_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
        posts_.clear();
    }

private:
    mutable std::mutex mutex_;
    CheckRunFlags* flags_;
    std::vector<std::string> lines_;
    std::vector<Post> posts_;
    std::vector<int> connectionTypes_;
    std::vector<bool> recheckEnabled_;
    std::vector<std::string> reasons_;
};
