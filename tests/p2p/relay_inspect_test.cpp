// The relay's reading of received pieces: the three wire forms carrying each step message,
// and the malformed and partial pieces it must turn away without reading past them.
#include "wire/relay_inspect.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scripted_random.h"
#include "step_messages.h"
#include "wire/envelope.h"
#include "wire/http_request.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Frames a body the way the check sends it over HTTP; FormHttpRequest returns the request's
// length, and only those first n bytes of the stack buffer are kept.
Bytes Http(const Bytes& body) {
    char request[kRequestBufferBytes];
    const int n =
        FormHttpRequest(request, sizeof request, reinterpret_cast<const char*>(body.data()),
                        static_cast<int>(body.size()));
    return Bytes(request, request + n);
}

// Every call scripts the same draws, so one body always yields the same envelope bytes; only the
// third draw, padDraw, varies, and the valid-form test sets it to 0 and to 15.
Bytes Wrap(const Bytes& body, int padDraw = 9) {
    ScriptedRandom random({0x2468, 0x1357, padDraw, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const Envelope e = BuildEnvelope(body.data(), body.size(), random);
    return Bytes(e.bytes.get(), e.bytes.get() + e.size);
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Inspects an exact-size copy, so that a read past the piece shows under the sanitizers.
PieceReport Inspect(const Bytes& piece) {
    // An empty piece still gets one allocated byte, so the pointer handed over is real while the
    // length passed stays 0.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[piece.size() + (piece.empty() ? 1 : 0)]);
    std::copy(piece.begin(), piece.end(), exact.get());
    return InspectRelayPiece(exact.get(), piece.size());
}

TEST(RelayInspect, RecognisesEveryStepInEveryWireForm) {
    const auto messages = StepMessages();
    ASSERT_EQ(messages.size(), 7u);
    for (int step = 1; step <= 7; ++step) {
        SCOPED_TRACE(step);
        const Bytes& m = messages[step - 1];
        // Each step travels plain, inside an HTTP request and inside two envelopes built with
        // padDraw 0 and 15, and every form must report that step's number.
        const struct {
            WireForm form;
            Bytes piece;
        } forms[] = {{WireForm::Plain, m},
                     {WireForm::Http, Http(m)},
                     {WireForm::Envelope, Wrap(m, 0)},
                     {WireForm::Envelope, Wrap(m, 15)}};
        for (const auto& f : forms) {
            const PieceReport r = Inspect(f.piece);
            EXPECT_EQ(r.form, f.form);
            EXPECT_TRUE(r.valid);
            EXPECT_EQ(r.step, step);
        }
    }
}

struct BadCase {
    const char* name;
    std::function<Bytes()> piece;
    WireForm form;
};

Bytes Flip(Bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
}

Bytes Set(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

Bytes Cut(Bytes b, size_t keep) {
    b.resize(keep);
    return b;
}

Bytes Message(int step) {
    return StepMessages()[step - 1];
}

// An envelope assembled by hand from plain bytes and scrambled with the real passes.
Bytes HandEnvelope(uint8_t padLength, const Bytes& keyCopy, const Bytes& body) {
    // Bytes 0..3 and 4..7 hold the two keys and byte 8 the pad length; the 0x55 pad, the key copy
    // and the body follow.
    Bytes e = {0x10, 0x20, 0, 0, 0x30, 0x40, 0, 0, padLength};
    e.insert(e.end(), padLength, 0x55);
    e.insert(e.end(), keyCopy.begin(), keyCopy.end());
    e.insert(e.end(), body.begin(), body.end());
    Bytes work(104);
    // The passes must run in this order: the first starts at byte 8 under the key held in bytes
    // 4..7, and the second then scrambles those very bytes from offset 4 under the key in bytes
    // 0..3.
    const size_t span1 = FirstPassSpan(e.size());
    // Each key as the envelope reads it: its four bytes, little-endian.
    ScrambleBuffer(e.data() + 8, work.data(), span1, 0x00004030u);
    std::copy(work.begin(), work.begin() + span1, e.begin() + 8);
    const size_t span2 = SecondPassSpan(e.size());
    ScrambleBuffer(e.data() + 4, work.data(), span2, 0x00002010u);
    std::copy(work.begin(), work.begin() + span2, e.begin() + 4);
    return e;
}

const Bytes kKeys = {0x10, 0x20, 0, 0, 0x30, 0x40, 0, 0};

// In this table only the three pieces of at most five bytes are expected as Unknown; every longer
// unrecognised piece is expected to be read as an envelope and then fail its checks. The bitfield
// row sets its length byte to 66, counting what follows the four-byte prefix instead of the whole
// 70 that the builder writes.
std::vector<BadCase> BadCases() {
    return {
        {"Empty", [] { return Bytes{}; }, WireForm::Unknown},
        {"ShortGarbage",
         [] {
             return Bytes{1, 2, 3};
         },
         WireForm::Unknown},
        {"UnchokeWithWrongId",
         [] {
             // Laid out like the unchoke message {0, 0, 0, 1, 1}, but with id 9.
             return Bytes{0, 0, 0, 1, 9};
         },
         WireForm::Unknown},
        {"BitfieldCountingWhatFollows", [] { return Set(Message(2), 3, 66); }, WireForm::Envelope},
        {"HandshakeWithOtherName", [] { return Flip(Message(1), 5); }, WireForm::Envelope},
        {"HttpHeadOnly",
         [] {
             // Message 6 is the 525-byte piece message, so cutting 525 bytes off its HTTP form
             // leaves the head alone.
             Bytes h = Http(Message(6));
             return Cut(h, h.size() - 525);
         },
         WireForm::Http},
        {"HttpSplitInsideHead", [] { return Cut(Http(Message(1)), 60); }, WireForm::Http},
        {"HttpLengthMismatch", [] { return Cut(Http(Message(6)), 700); }, WireForm::Http},
        {"HttpBodyNotAStep",
         [] { return Text("POST /service HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"); },
         WireForm::Http},
        {"HttpTwoContentLengths",
         [] {
             // Both headers say 5 and the body is the interested message {0, 0, 0, 1, 2}, so only
             // the repeated header, spelt in two cases, can turn this piece away.
             Bytes h =
                 Text("POST /service HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n");
             h.insert(h.end(), {0, 0, 0, 1, 2});
             return h;
         },
         WireForm::Http},
        {"HttpSignedLength",
         [] {
             // The body is valid again; the sign before the length is what must be refused.
             Bytes h = Text("POST /service HTTP/1.1\r\nContent-Length: +5\r\n\r\n");
             h.insert(h.end(), {0, 0, 0, 1, 2});
             return h;
         },
         WireForm::Http},
        {"HttpLengthNameLookalike",
         [] {
             // A carriage return in place of the hyphen must not be taken for the length header.
             Bytes h = Text("POST /service HTTP/1.1\r\nContent\rLength: 5\r\n\r\n");
             h.insert(h.end(), {0, 0, 0, 1, 2});
             return h;
         },
         WireForm::Http},
        {"EnvelopeKey1Changed", [] { return Flip(Wrap(Message(1)), 0); }, WireForm::Envelope},
        {"EnvelopeBodyChanged", [] { return Flip(Wrap(Message(3)), 20); }, WireForm::Envelope},
        {"EnvelopeSplit", [] { return Cut(Wrap(Message(6)), 300); }, WireForm::Envelope},
        {"EnvelopeKeyCopyDiffers",
         [] {
             // The key copy is one bit off the keys at the front: byte 5 reads 0x41 where the
             // envelope holds 0x40.
             return HandEnvelope(2, {0x10, 0x20, 0, 0, 0x30, 0x41, 0, 0}, {0, 0, 0, 1, 2});
         },
         WireForm::Envelope},
        {"EnvelopePadTooLong",
         [] {
             // A pad length of 16 fails even though the pad, the key copy and the body all follow
             // in full.
             return HandEnvelope(16, kKeys, {0, 0, 0, 1, 2});
         },
         WireForm::Envelope},
        {"EnvelopeBodyNotAStep",
         [] {
             // Pad 0 and a body whose id byte is 3, where the valid interested message has 2.
             return HandEnvelope(0, kKeys, {0, 0, 0, 1, 3});
         },
         WireForm::Envelope},
        {"EnvelopePadRunsPastTheEnd", [] { return HandEnvelope(15, {}, {}); }, WireForm::Envelope},
        {"Oversized", [] { return Bytes(4000, 0x5A); }, WireForm::Envelope},
    };
}

void PrintTo(const BadCase& row, std::ostream* os) {
    *os << row.name;
}

class RelayInspectRejects : public testing::TestWithParam<BadCase> {};

// Each malformed or partial piece must come back invalid, with step 0 and the form listed in its
// row.
TEST_P(RelayInspectRejects, APieceThatCarriesNoWholeStep) {
    const PieceReport r = Inspect(GetParam().piece());
    EXPECT_EQ(r.form, GetParam().form);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.step, 0);
}

INSTANTIATE_TEST_SUITE_P(Pieces, RelayInspectRejects, testing::ValuesIn(BadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The hand-built envelope is well formed when nothing is wrong with it.
TEST(RelayInspect, HandBuiltEnvelopeIsValid) {
    // The body {0, 0, 0, 1, 2} is the interested message, third in step order, so step 3 is
    // expected.
    const PieceReport r = Inspect(HandEnvelope(2, kKeys, {0, 0, 0, 1, 2}));
    EXPECT_EQ(r.form, WireForm::Envelope);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.step, 3);
}

}  // namespace
