// The scrambled envelope and its scrambler, against vectors worked out by hand and against a
// plain reference written from the envelope's description.
#include "wire/envelope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "scripted_random.h"
#include "wire/scramble_rotations.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte. An odd last digit is dropped by the i + 1 bound, and an empty
// string gives no bytes.
Bytes FromHex(const std::string& hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return b;
}

// The scrambler, written out step by step the long way.
Bytes ReferenceScramble(Bytes d, uint32_t key) {
    // Each word is XORed with the previous scrambled word, starting from the key, so a change in
    // one word reaches every later word.
    uint32_t chain = key;
    unsigned index = 0;
    const size_t words = d.size() / 4;
    for (size_t i = 0; i < words; ++i) {
        uint32_t w = 0;
        // Little-endian: byte 4i+3 becomes the top byte of the word.
        for (int k = 3; k >= 0; --k)
            w = (w << 8) | d[4 * i + k];
        // The first word always uses table entry 0. After that, each word's rotation is chosen by
        // the previous scrambled word's top byte, mod 32.
        const unsigned r = SCRAMBLE_ROTATIONS[index];
        // A rotation of 0 would shift left by 32, which is undefined for a 32-bit value, so it is
        // skipped.
        if (r != 0)
            w = (w >> r) | (w << (32 - r));
        w ^= chain;
        for (int k = 0; k < 4; ++k)
            d[4 * i + k] = static_cast<uint8_t>(w >> (8 * k));
        chain = w;
        index = d[4 * i + 3] % 32;
    }
    // The 0 to 3 leftover bytes are each rotated within the byte and XORed with the key's bytes,
    // lowest first. The first rotation comes from the last word's index, or 0 with no word, and
    // each result's low three bits set the next one.
    unsigned s = index % 8;
    for (size_t j = 0; j < d.size() % 4; ++j) {
        unsigned b = d[4 * words + j];
        if (s != 0)
            b = ((b >> s) | (b << (8 - s))) & 0xFF;
        b ^= (key >> (8 * j)) & 0xFF;
        d[4 * words + j] = static_cast<uint8_t>(b);
        s = b % 8;
    }
    return d;
}

uint32_t LE32(const Bytes& b, size_t at) {
    // Widening b[at + 3] before the shift keeps it unsigned. Promoted to int, a byte of 0x80 or
    // more shifted left by 24 would overflow.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

// Both passes over an assembled envelope: from 8 with key2, then from 4 with key1.
Bytes ReferenceEnvelope(Bytes e) {
    // Each pass covers at most 100 bytes, so the first ends at 108 and the second at 104. It
    // assumes at least 8 bytes.
    const size_t span1 = std::min<size_t>(e.size() - 8, 100);
    Bytes part(e.begin() + 8, e.begin() + 8 + span1);
    // The pass from 8 goes first because the pass from 4 scrambles key2's own bytes at 4 to 7. Run
    // the other way round, key2 would be read already scrambled.
    part = ReferenceScramble(part, LE32(e, 4));
    std::copy(part.begin(), part.end(), e.begin() + 8);
    const size_t span2 = std::min<size_t>(e.size() - 4, 100);
    part.assign(e.begin() + 4, e.begin() + 4 + span2);
    part = ReferenceScramble(part, LE32(e, 0));
    std::copy(part.begin(), part.end(), e.begin() + 4);
    return e;
}

Bytes Scrambled(const Bytes& source, uint32_t key) {
    Bytes out(source.size() + 1, 0xAA);  // one guard byte behind
    ScrambleBuffer(source.data(), out.data(), source.size(), key);
    EXPECT_EQ(out.back(), 0xAA) << "wrote past n bytes";
    out.pop_back();
    return out;
}

struct VectorCase {
    const char* name;
    std::string source;    // hex
    std::string expected;  // hex, worked out by hand from the rotation table
};

void PrintTo(const VectorCase& row, std::ostream* os) {
    *os << row.name;
}

class ScrambleVectors : public testing::TestWithParam<VectorCase> {};

// Key 0x12345678. n = 1: no word, shift 0, so 0x11 ^ 0x78 = 0x69. n = 4: 0x14131211 rotated
// right by 13 is 0x9088A098, XOR the key gives 0x82BCF6E0. Longer rows chain on from there.
TEST_P(ScrambleVectors, MatchTheHandWorkedBytes) {
    const VectorCase& c = GetParam();
    const Bytes source = FromHex(c.source);
    EXPECT_EQ(Scrambled(source, 0x12345678), FromHex(c.expected));
    // ScrambleBuffer must leave its source as it was.
    EXPECT_EQ(Bytes(FromHex(c.source)), source) << "the source changed";
    Bytes back(source.size());
    // Unscrambling the hand-worked bytes must give the source back, so each vector checks both
    // directions.
    UnscrambleBuffer(FromHex(c.expected).data(), back.data(), back.size(), 0x12345678);
    EXPECT_EQ(back, source);
}

INSTANTIATE_TEST_SUITE_P(
    Key12345678, ScrambleVectors,
    testing::Values(VectorCase{"n0", "", ""}, VectorCase{"n1", "11", "69"},
                    VectorCase{"n4", "11121314", "e0f6bc82"},
                    VectorCase{"n5", "1112131415", "e0f6bc823d"},
                    VectorCase{"n7", "11121314151617", "e0f6bc823de668"},
                    VectorCase{"n9", "111213141516171819", "e0f6bc826cfc3789f4"},
                    VectorCase{"n11", "1112131415161718191a1b", "e0f6bc826cfc3789f4f702"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrambleBuffer, ZeroBytesTouchNothing) {
    uint8_t source[4] = {1, 2, 3, 4};
    uint8_t destination[4] = {9, 9, 9, 9};
    // With n = 0, neither direction may write, even into valid buffers.
    ScrambleBuffer(source, destination, 0, 0xDEADBEEF);
    UnscrambleBuffer(source, destination, 0, 0xDEADBEEF);
    EXPECT_EQ(Bytes(destination, destination + 4), (Bytes{9, 9, 9, 9}));
}

TEST(ScrambleBuffer, UnscrambleUndoesItForRandomBuffersAndKeys) {
    // A fixed seed makes any failing round repeat. Sizes 0 to 130 cover every leftover length.
    std::mt19937 gen(20240611);
    for (int round = 0; round < 2000; ++round) {
        Bytes source(gen() % 131);
        for (uint8_t& b : source)
            b = static_cast<uint8_t>(gen());
        const uint32_t key = gen();
        const Bytes scrambled = Scrambled(source, key);
        // Comparing with the long-hand reference as well as the round trip catches a scrambler and
        // unscrambler that are wrong in matching ways.
        ASSERT_EQ(scrambled, ReferenceScramble(source, key)) << "round " << round;
        Bytes back(source.size());
        UnscrambleBuffer(scrambled.data(), back.data(), back.size(), key);
        ASSERT_EQ(back, source) << "round " << round;
    }
}

// An assembled, not yet scrambled envelope.
Bytes Plain(uint32_t key1, uint32_t key2, const Bytes& pad, const Bytes& body) {
    Bytes e = {static_cast<uint8_t>(key1), static_cast<uint8_t>(key1 >> 8), 0, 0,
               static_cast<uint8_t>(key2), static_cast<uint8_t>(key2 >> 8), 0, 0};
    // The layout is 8 key bytes, one pad-length byte, the pad, the 8 key bytes again, then the
    // body: 17 bytes beyond pad and body.
    e.push_back(static_cast<uint8_t>(pad.size()));
    e.insert(e.end(), pad.begin(), pad.end());
    e.insert(e.end(), e.begin(), e.begin() + 8);
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

const Bytes kInterested = {0, 0, 0, 1, 2};

struct PadCase {
    const char* name;
    std::vector<int> draws;  // key1, key2, padLength draw, then the pad's draws
    Bytes pad;               // the pad those draws give
};

void PrintTo(const PadCase& row, std::ostream* os) {
    *os << row.name;
}

class EnvelopePads : public testing::TestWithParam<PadCase> {};

TEST_P(EnvelopePads, LayOutKeysPadKeyCopyAndBody) {
    const PadCase& c = GetParam();
    ScriptedRandom random(c.draws);
    const Envelope e = BuildEnvelope(kInterested.data(), kInterested.size(), random);
    ASSERT_NE(e.bytes, nullptr);
    EXPECT_TRUE(random.AllUsed());
    const Bytes plain = Plain(0x7A31, 0x0123, c.pad, kInterested);
    ASSERT_EQ(e.size, kInterested.size() + c.pad.size() + 17);
    const Bytes sent(e.bytes.get(), e.bytes.get() + e.size);
    EXPECT_EQ(sent, ReferenceEnvelope(plain));
    // Bytes 0 to 3 are key1, untouched, since neither pass starts before offset 4.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), (Bytes{0x31, 0x7A, 0, 0}));

    Bytes opened = sent;
    // Works in place and takes no key argument, so it must recover both keys from the envelope
    // itself.
    UnscrambleEnvelope(opened.data(), opened.size());
    EXPECT_EQ(opened, plain);
}

INSTANTIATE_TEST_SUITE_P(
    Pads, EnvelopePads,
    testing::Values(PadCase{"Pad0", {0x7A31, 0x0123, 32}, {}},
                    PadCase{"Pad3", {0x7A31, 0x0123, 19, 0x1FF, 7, 300}, {0xFF, 7, 44}},
                    PadCase{
                        "Pad7", {0x7A31, 0x0123, 7, 0x7ABC, 1, 2, 3}, {0xBC, 0x7A, 0, 0, 1, 2, 3}},
                    PadCase{"Pad15",
                            {0x7A31, 0x0123, 32767, 0x0102, 0x0304, 0x0506, 256, 257, 258},
                            {2, 1, 0, 0, 4, 3, 0, 0, 6, 5, 0, 0, 0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Envelope, KeyOneGoesOutInTheClearWithItsHighBytesZero) {
    std::mt19937 gen(7);
    for (int round = 0; round < 200; ++round) {
        const int key1 = static_cast<int>(gen() % 32768);
        // Draws below 32768 keep byte 1 at most 0x7F and bytes 2 and 3 zero. The third draw of 0
        // gives no pad.
        ScriptedRandom random({key1, static_cast<int>(gen() % 32768), 0});
        const Envelope e = BuildEnvelope(kInterested.data(), kInterested.size(), random);
        ASSERT_NE(e.bytes, nullptr);
        EXPECT_EQ(e.bytes[0], key1 & 0xFF);
        EXPECT_EQ(e.bytes[1], key1 >> 8);
        EXPECT_EQ(e.bytes[2], 0);
        EXPECT_EQ(e.bytes[3], 0);
    }
}

// Only the first 108 bytes are scrambled: the piece message's tail travels in the clear.
TEST(Envelope, PieceTailFromOffset108IsSentUnscrambled) {
    // Envelope offset 108 holds piece byte 108 - 17 - pad, that is 91 - pad, and the size is 525 +
    // 17 + pad.
    Bytes piece(525, 0);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int pad : {0, 15}) {
        SCOPED_TRACE(pad);
        std::vector<int> draws = {111, 222, pad};
        // For a pad of 15, that is 3 four-byte draws and 3 one-byte draws.
        for (int i = 0; i < pad / 4 + pad % 4; ++i)
            draws.push_back(i);
        ScriptedRandom random(draws);
        const Envelope e = BuildEnvelope(piece.data(), piece.size(), random);
        ASSERT_EQ(e.size, 542u + pad);
        const Bytes tail(e.bytes.get() + 108, e.bytes.get() + e.size);
        EXPECT_EQ(tail, Bytes(piece.begin() + 91 - pad, piece.end()));
        // Bytes 104 to 107 lie inside the first pass only, so they must still differ from the
        // plain piece.
        EXPECT_NE(Bytes(e.bytes.get() + 104, e.bytes.get() + 108),
                  Bytes(piece.begin() + 87 - pad, piece.begin() + 91 - pad));
    }
}

TEST(Envelope, AllocationFailureGivesNoEnvelope) {
    ScriptedRandom random({1, 2, 0});
    // Only the next nothrow array new fails, and that is the envelope's buffer, so BuildEnvelope
    // must return no bytes and size 0.
    FailNextNothrowArrayNew();
    const Envelope e = BuildEnvelope(kInterested.data(), kInterested.size(), random);
    EXPECT_EQ(e.bytes, nullptr);
    EXPECT_EQ(e.size, 0u);
}

}  // namespace
