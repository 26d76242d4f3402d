#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/random.h"

// Draws from a script, so that every random field of a message or an envelope is known.
// Running out of the script is a test fault.
class ScriptedRandom final : public platform::RandomSource {
public:
    explicit ScriptedRandom(std::vector<int> draws) : draws_(std::move(draws)) {}
    int Draw() override {
        if (next_ >= draws_.size()) {
            ADD_FAILURE() << "more draws than scripted";
            return 0;
        }
        return draws_[next_++];
    }
    bool AllUsed() const { return next_ == draws_.size(); }

private:
    std::vector<int> draws_;
    size_t next_ = 0;
};
