/*
 * Builds and undoes the scrambled envelope around a step message. BuildEnvelope lays out keys,
 * pad, key copy and body in one allocation and runs two ScramblePass calls over overlapping spans.
 * UnscrambleEnvelope runs the same passes inverted, in reverse order. Each pass copies its span
 * into a cleared work buffer. There Transform scrambles the whole 32-bit little-endian words in a
 * chain and then the last 0 to 3 bytes one by one, and the result is copied back.
 */
#include "wire/envelope.h"

#include <bit>
#include <cstring>
#include <new>

#include "wire/scramble_rotations.h"

namespace {

uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteLE32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

uint8_t KeyByte(uint32_t key, size_t i) {
    return static_cast<uint8_t>(key >> (8 * i));
}

// Scrambles (or, with `inverse`, unscrambles) `n` bytes of `d` in place. Both directions walk
// the same chain and index, which always come from the scrambled form of each word.
void Transform(uint8_t* d, size_t n, uint32_t key, bool inverse) {
    uint32_t chain = key;
    unsigned index = 0;
    const size_t words = n / 4;
    for (size_t i = 0; i < words; ++i) {
        uint8_t* group = d + 4 * i;
        const uint32_t in = ReadLE32(group);
        const int r = SCRAMBLE_ROTATIONS[index];
        const uint32_t scrambled = inverse ? in : (std::rotr(in, r) ^ chain);
        // Inverse of rotate-right-then-XOR: XOR the chain back out, then rotate left by the same
        // amount.
        const uint32_t out = inverse ? std::rotl(in ^ chain, r) : scrambled;
        WriteLE32(group, out);
        chain = scrambled;
        index = (scrambled >> 24) % 32;
    }
    // The tail starts with a shift from the last index, or 0 with no whole words. Tail bytes are
    // XORed with the key's bytes from the low one up, and each scrambled byte sets the next shift.
    // With n = 10 that is two words, then bytes 8 and 9 with key bytes 0 and 1.
    int shift = static_cast<int>(index % 8);
    for (size_t i = 0; i < n % 4; ++i) {
        uint8_t& b = d[4 * words + i];
        const uint8_t in = b;
        const uint8_t scrambled = inverse ? in : (std::rotr(in, shift) ^ KeyByte(key, i));
        b = inverse ? std::rotl(static_cast<uint8_t>(in ^ KeyByte(key, i)), shift) : scrambled;
        shift = scrambled % 8;
    }
}

void CopyAndTransform(const uint8_t* source, uint8_t* destination, size_t n, uint32_t key,
                      bool inverse) {
    // With n zero nothing is read or written.
    if (n == 0)
        return;
    std::memcpy(destination, source, n);
    Transform(destination, n, key, inverse);
}

// One pass over the span at `offset`, through a cleared work buffer as the client does it.
void ScramblePass(uint8_t* envelope, size_t offset, size_t span, uint32_t key, bool inverse) {
    // The 104-byte work buffer is larger than the largest span of 100, so one pass always fits.
    uint8_t work[kScrambleWorkBytes] = {};
    CopyAndTransform(envelope + offset, work, span, key, inverse);
    std::memcpy(envelope + offset, work, span);
}

void FillPad(uint8_t* pad, size_t padLength, platform::RandomSource& random) {
    size_t at = 0;
    // One 32-bit draw fills each whole group of four pad bytes, then one draw fills each remaining
    // byte; padLength 7 takes two draws.
    for (; padLength - at >= 4; at += 4) {
        WriteLE32(pad + at, static_cast<uint32_t>(random.Draw()));
    }
    for (; at < padLength; ++at) {
        pad[at] = static_cast<uint8_t>(random.Draw() % 256);
    }
}

}  // namespace

void ScrambleBuffer(const uint8_t* source, uint8_t* destination, size_t n, uint32_t key) {
    CopyAndTransform(source, destination, n, key, false);
}

void UnscrambleBuffer(const uint8_t* source, uint8_t* destination, size_t n, uint32_t key) {
    CopyAndTransform(source, destination, n, key, true);
}

Envelope BuildEnvelope(const uint8_t* message, size_t length, platform::RandomSource& random) {
    const uint32_t key1 = static_cast<uint32_t>(random.Draw());
    const uint32_t key2 = static_cast<uint32_t>(random.Draw());
    // 0 to 15 pad bytes, a count that fits the single byte at offset 8.
    const size_t padLength = static_cast<size_t>(random.Draw() % 16);

    Envelope envelope;
    // A 20-byte message with 3 pad bytes gives 40 bytes; pass 1 then covers offsets 8 to 39 and
    // pass 2 offsets 4 to 39.
    const size_t size = length + padLength + kEnvelopeHeadBytes;
    envelope.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (!envelope.bytes)
        return envelope;
    envelope.size = size;

    uint8_t* e = envelope.bytes.get();
    WriteLE32(e, key1);
    WriteLE32(e + 4, key2);
    e[8] = static_cast<uint8_t>(padLength);
    FillPad(e + 9, padLength, random);
    // The key copy is taken before either pass, so it holds both keys in clear and is then
    // scrambled with the rest.
    std::memcpy(e + 9 + padLength, e, 8);
    if (length > 0)
        std::memcpy(e + kEnvelopeHeadBytes + padLength, message, length);

    // Pass 1 reads key2 while it is still plain, then pass 2 scrambles key2 itself with key1, so
    // UnscrambleEnvelope must undo pass 2 first to get key2 back. Spans are capped at 100, so in
    // an envelope over 108 bytes everything from offset 108 on stays plain.
    ScramblePass(e, 8, FirstPassSpan(size), ReadLE32(e + 4), false);
    ScramblePass(e, 4, SecondPassSpan(size), ReadLE32(e), false);
    return envelope;
}

void UnscrambleEnvelope(uint8_t* envelope, size_t size) {
    // key1 at offset 0 lies outside both spans, so it is read plain.
    ScramblePass(envelope, 4, SecondPassSpan(size), ReadLE32(envelope), true);
    ScramblePass(envelope, 8, FirstPassSpan(size), ReadLE32(envelope + 4), true);
}
