#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/random.h"

// The scrambled envelope that carries a step message in the third P2P check:
//   key1 (4, LE) | key2 (4, LE) | padLength (1) | pad (padLength) | keyCopy (8) | body
// then everything behind key1 scrambled in two passes of at most 100 bytes each: pass 1 from
// offset 8 with key2, pass 2 from offset 4 with key1.

constexpr size_t kEnvelopeHeadBytes = 17;  // keys, padLength and keyCopy around the pad
constexpr size_t kScrambleSpanMax = 100;
constexpr size_t kScrambleWorkBytes = 104;  // the work buffer of one pass

// Copies n bytes from source to destination and scrambles the destination in place: a
// chained word phase over the whole little-endian words, then a byte phase over the rest.
// Source and destination must not overlap.
void ScrambleBuffer(const uint8_t* source, uint8_t* destination, size_t n, uint32_t key);

// The exact inverse of ScrambleBuffer with the same key.
void UnscrambleBuffer(const uint8_t* source, uint8_t* destination, size_t n, uint32_t key);

struct Envelope {
    std::unique_ptr<uint8_t[]> bytes;  // null when the envelope could not be allocated
    size_t size = 0;
};

// Builds the envelope of one step message with fresh keys and pad drawn from `random`
// (key1, key2, padLength, then the pad). On allocation failure the result holds no bytes.
Envelope BuildEnvelope(const uint8_t* message, size_t length, platform::RandomSource& random);

// The lengths of the two scrambled spans of an envelope of `size` bytes.
constexpr size_t FirstPassSpan(size_t size) {
    return size - 8 < kScrambleSpanMax ? size - 8 : kScrambleSpanMax;
}
constexpr size_t SecondPassSpan(size_t size) {
    return size - 4 < kScrambleSpanMax ? size - 4 : kScrambleSpanMax;
}

// Undoes both passes of an envelope in place (pass 2 first, then pass 1). `size` must be at
// least kEnvelopeHeadBytes. Says nothing about whether the result is well formed.
void UnscrambleEnvelope(uint8_t* envelope, size_t size);
