#pragma once

#include <cstdio>
#include <cstdlib>

// A broken contract is a finding: say which one, then abort so libFuzzer keeps the input.
inline void Require(bool holds, const char* contract) {
    if (holds)
        return;
    std::fprintf(stderr, "contract broken: %s\n", contract);
    std::abort();
}
