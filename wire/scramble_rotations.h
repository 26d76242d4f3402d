#pragma once

#include <array>
#include <cstdint>

// Rotation counts of the envelope scrambler, indexed by the top byte of the last scrambled
// word modulo 32. The client and the relay must agree on them: this is the only copy.
// Odd counts and counts off the byte boundaries dominate so that each word's bits land
// somewhere new; no entry is 0, so no word passes through unrotated.
inline constexpr std::array<uint8_t, 32> SCRAMBLE_ROTATIONS = {
    13, 7,  25, 3,  19, 29, 11, 5,  23, 17, 1, 27, 9,  21, 15, 31,
    6,  20, 12, 26, 2,  14, 30, 10, 22, 18, 4, 28, 24, 16, 8,  9,
};

constexpr bool RotationsAreValid() {
    bool anyNonZero = false;
    for (uint8_t r : SCRAMBLE_ROTATIONS) {
        if (r >= 32)
            return false;
        anyNonZero = anyNonZero || r != 0;
    }
    return anyNonZero;
}
static_assert(RotationsAreValid(), "rotation counts must be below 32 and not all zero");
