// The seven step messages byte for byte, quirks included, and the buffer discipline the step
// exchange relies on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "check/check_environment.h"
#include "scripted_random.h"
#include "support/log_recorder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Builder = CCheckEnvironment::STEP_BUILDER;

Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}

// Writes the listed bytes from position at onward; the caller keeps them inside b.
void Put(Bytes& b, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes)
        b[at++] = v;
}

void PutText(Bytes& b, size_t at, const char* text) {
    for (; *text != '\0'; ++text)
        b[at++] = static_cast<uint8_t>(*text);
}

// 68 bytes: 0x13 at byte 0, the 13-character name from byte 1, zeros to byte 27, a 20-character
// text at bytes 28..47 and the peer id field at 48..67.
Bytes Handshake() {
    Bytes b = Zeros(68);
    b[0] = 0x13;
    PutText(b, 1, "PLIX protocol");
    PutText(b, 28, "PLIXplixPLIXplixPLIX");
    return b;  // no peer id configured: bytes 48..67 stay zero
}

// The length field says 0x46, that is 70, the whole message including its own four bytes, where
// the request and have messages count only what follows.
Bytes Bitfield() {
    Bytes b = Zeros(70);
    Put(b, 0, {0x00, 0x00, 0x00, 0x46, 0x05});
    return b;
}

// Length 0x0D, 13, is 17 minus the four length bytes; the index sits big-endian in bytes 5..8, and
// bytes 13..16 hold 0x4000.
Bytes Request() {  // piece index 0x1234
    Bytes b = Zeros(17);
    Put(b, 0, {0x00, 0x00, 0x00, 0x0D, 0x06, 0x00, 0x00, 0x12, 0x34});
    Put(b, 9, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00});
    return b;
}

// Like the bitfield, its length 0x020D, 525, counts the whole message; the text starts at byte 13
// and zeros fill the rest.
Bytes Piece() {  // piece index 32767, the largest draw
    Bytes b = Zeros(525);
    Put(b, 0, {0x00, 0x00, 0x02, 0x0D, 0x07, 0x00, 0x00, 0x7F, 0xFF});
    PutText(b, 13, "hello world!");
    return b;
}

// Length 5 is 9 minus the four-byte prefix; the draw 0 gives an all-zero index.
Bytes Have() {  // piece index 0
    Bytes b = Zeros(9);
    Put(b, 0, {0x00, 0x00, 0x00, 0x05, 0x04});
    return b;
}

// draws lists exactly what the builder consumes: none for the first four steps, one index each for
// request, piece and have.
struct BuilderCase {
    const char* name;
    Builder builder;
    std::vector<int> draws;
    Bytes expected;
};

std::vector<BuilderCase> Cases() {
    return {
        {"Handshake", &CCheckEnvironment::BuildHandshake, {}, Handshake()},
        {"Bitfield", &CCheckEnvironment::BuildBitfield, {}, Bitfield()},
        {"Interested", &CCheckEnvironment::BuildInterested, {}, {0, 0, 0, 1, 2}},
        {"Unchoke", &CCheckEnvironment::BuildUnchoke, {}, {0, 0, 0, 1, 1}},
        {"Request", &CCheckEnvironment::BuildRequest, {0x1234}, Request()},
        {"Piece", &CCheckEnvironment::BuildPiece, {32767}, Piece()},
        {"Have", &CCheckEnvironment::BuildHave, {0}, Have()},
    };
}

// The default path names no file, so no peer id is read. The environment gets pointers to log and
// random, so the fixture must outlive it.
struct Fixture {
    explicit Fixture(std::vector<int> draws, std::string config = "/nonexistent/PlixCfg.ini")
        : random(std::move(draws)), configFile(std::move(config)) {}
    CCheckEnvironment Make() {
        CheckContext context;
        context.random = &random;
        context.configFile = configFile;
        return CCheckEnvironment(&log, context);
    }
    LogRecorder log;
    ScriptedRandom random;
    std::string configFile;
};

// Calls the builder through its member pointer, which must report CHECK_DONE, and returns the
// first length bytes as the builder set them.
Bytes Build(CCheckEnvironment& env, Builder builder, uint8_t* buffer, int& length) {
    EXPECT_EQ((env.*builder)(reinterpret_cast<char*>(buffer), length), CHECK_DONE);
    return Bytes(buffer, buffer + length);
}

// The caller's length on entry: the whole buffer (bytes behind the message are cleared), or
// 0 (nothing is cleared, the message is still written whole).
struct EntryCase {
    const char* name;
    int lengthOnEntry;
    uint8_t expectedBehind;
};

void PrintTo(const EntryCase& row, std::ostream* os) {
    *os << row.name;
}

class StepBuilders : public testing::TestWithParam<EntryCase> {};

TEST_P(StepBuilders, WriteTheExactMessageAndSetTheLength) {
    const EntryCase entry = GetParam();
    for (const BuilderCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        Fixture f(c.draws);
        CCheckEnvironment env = f.Make();
        uint8_t buffer[1024];
        // Zeroing the message area lets the zero bytes inside a message match even when length 0
        // clears nothing; the 0xEE behind it shows whether the builder cleared.
        std::memset(buffer, 0, c.expected.size());
        std::memset(buffer + c.expected.size(), 0xEE, sizeof buffer - c.expected.size());
        int length = entry.lengthOnEntry;
        EXPECT_EQ(Build(env, c.builder, buffer, length), c.expected);
        EXPECT_EQ(length, static_cast<int>(c.expected.size()));
        EXPECT_TRUE(f.random.AllUsed());
        for (size_t i = c.expected.size(); i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], entry.expectedBehind) << "byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Entry, StepBuilders,
                         testing::Values(EntryCase{"WholeBuffer", 1024, 0x00},
                                         EntryCase{"LengthZero", 0, 0xEE}),
                         [](const auto& info) { return std::string(info.param.name); });

// The step exchange hands one buffer and one length from step to step: each builder clears
// what the previous message took, so every message leaves its builder exactly as laid out.
TEST(StepBuilders, ReuseOneBufferAcrossTheStepsInTableOrder) {
    // The three draws are taken in table order by request, piece and have, giving the indexes
    // 0x1234, 32767 and 0.
    Fixture f({0x1234, 32767, 0});
    CCheckEnvironment env = f.Make();
    uint8_t buffer[1024] = {};
    // length starts at the whole buffer and then carries over from each step, so each builder
    // clears only what the previous message took.
    int length = sizeof buffer;
    std::vector<Bytes> expected;
    for (const BuilderCase& c : Cases())
        expected.push_back(c.expected);

    size_t step = 0;
    for (const auto& [key, builder] : env.Steps()) {
        SCOPED_TRACE(key);
        ASSERT_LT(step, expected.size());
        EXPECT_EQ(Build(env, builder, buffer, length), expected[step]);
        for (size_t i = expected[step].size(); i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], 0) << "byte " << i << " left over from an earlier step";
        }
        ++step;
    }
    // Exactly seven steps, matched one to one against Cases().
    EXPECT_EQ(step, 7u);
}

TEST(StepBuilders, PieceIndexesAreSeparateDrawsModulo65535) {
    Fixture f({1, 2, 3});
    CCheckEnvironment env = f.Make();
    uint8_t buffer[1024] = {};
    int length = sizeof buffer;
    const Bytes request = Build(env, &CCheckEnvironment::BuildRequest, buffer, length);
    const Bytes piece = Build(env, &CCheckEnvironment::BuildPiece, buffer, length);
    const Bytes have = Build(env, &CCheckEnvironment::BuildHave, buffer, length);
    // Draws 1, 2 and 3 land in bytes 5..8 of request, piece and have in call order, each builder
    // taking its own draw.
    EXPECT_EQ(Bytes(request.begin() + 5, request.begin() + 9), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(Bytes(piece.begin() + 5, piece.begin() + 9), (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(Bytes(have.begin() + 5, have.begin() + 9), (Bytes{0, 0, 0, 3}));
}

TEST(StepBuilders, HandshakeCarriesTheConfiguredPeerId) {
    // A per-process file name keeps parallel runs from sharing one config.
    const std::string path =
        testing::TempDir() + "p2p_peer_id_" + std::to_string(getpid()) + ".ini";
    std::ofstream(path) << "[PLIXTERMINAL]\npeerid=abcde\n";
    Fixture f({}, path);
    CCheckEnvironment env = f.Make();
    uint8_t buffer[1024] = {};
    int length = sizeof buffer;
    Bytes expected = Handshake();
    PutText(expected, 48, "abcde");  // then its NUL and zeros to byte 67
    EXPECT_EQ(Build(env, &CCheckEnvironment::BuildHandshake, buffer, length), expected);
    // Removal runs even when the comparison fails, since EXPECT_EQ does not return early.
    std::remove(path.c_str());
}

}  // namespace
