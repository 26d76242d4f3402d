// The relay's view of the client's messages across reads: when one is whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/step_messages.h"
#include "server/relay_message.h"
#include "wire/envelope.h"
#include "wire/http_request.h"

namespace server {
namespace {

using Bytes = std::vector<uint8_t>;

// The message at that index of StepMessages, copied.
Bytes Step(size_t index) {
    return StepMessages()[index];
}

// The message as the body of the HTTP request FormHttpRequest writes into a buffer of
// kRequestBufferBytes; only the size it returns is kept.
Bytes Http(const Bytes& message) {
    char request[kRequestBufferBytes];
    int size =
        FormHttpRequest(request, sizeof request, reinterpret_cast<const char*>(message.data()),
                        static_cast<int>(message.size()));
    return Bytes(request, request + size);
}

// The random draws are scripted, so the envelope bytes are the same on every run.
Bytes Wrapped(const Bytes& message) {
    ScriptedRandom random({0x1111, 0x2222, 0x3333, 0x4444, 7, 1, 2, 3, 4, 5, 6, 7});
    Envelope envelope = BuildEnvelope(message.data(), message.size(), random);
    return Bytes(envelope.bytes.get(), envelope.bytes.get() + envelope.size);
}

// Deterministic bytes, each 0xa5 xor 13 times its index, used as garbage in the cases below.
Bytes Garbage(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(0xa5 ^ (i * 13));
    return bytes;
}

// The bytes cut at the given offsets into consecutive reads.
std::vector<Bytes> Cut(const Bytes& bytes, std::vector<size_t> offsets) {
    std::vector<Bytes> reads;
    size_t from = 0;
    // The end goes in as a last offset, so the final read runs to the end: cutting 10 bytes at {3,
    // 7} gives reads of 3, 4 and 3 bytes. Offsets must rise and stay within the size.
    offsets.push_back(bytes.size());
    for (size_t to : offsets) {
        reads.emplace_back(bytes.begin() + from, bytes.begin() + to);
        from = to;
    }
    return reads;
}

std::vector<Bytes> Join(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct MessageCase {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<bool> wholeAfter;  // what Add says after each read
};

void PrintTo(const MessageCase& row, std::ostream* os) {
    *os << row.name;
}

class RelayMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(RelayMessageTest, SaysWhenAMessageIsWhole) {
    const MessageCase& c = GetParam();
    ASSERT_EQ(c.reads.size(), c.wholeAfter.size());
    RelayMessageTracker tracker;
    for (size_t i = 0; i < c.reads.size(); ++i) {
        const Bytes& read = c.reads[i];
        // Each read is first inspected on its own. That report goes with the bytes into Add, and
        // InMessage must then be the opposite of what Add returned.
        PieceReport alone = InspectRelayPiece(read.data(), read.size());
        EXPECT_EQ(tracker.Add(read.data(), read.size(), alone), c.wholeAfter[i]) << "read " << i;
        EXPECT_EQ(tracker.InMessage(), !c.wholeAfter[i]) << "read " << i;
    }
}

// Garbage trickled in never ends a message, but a whole step arriving after it does. Garbage
// reaching kLongestMessage in total, or 4096 bytes in one read, is taken as delivered.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayMessageTest,
    testing::Values(
        MessageCase{"PlainInOneRead", {Step(0)}, {true}},
        MessageCase{"PlainInThreeReads", Cut(Step(0), {1, 30}), {false, false, true}},
        MessageCase{"ShortMessageByteByByte",
                    Cut(Step(2), {1, 2, 3, 4}),
                    {false, false, false, false, true}},
        MessageCase{"HttpCutInsideTheHead", Cut(Http(Step(5)), {40}), {false, true}},
        MessageCase{"HttpCutInsideTheBody", Cut(Http(Step(5)), {300, 600}), {false, false, true}},
        MessageCase{"EnvelopeInTwoReads", Cut(Wrapped(Step(1)), {20}), {false, true}},
        MessageCase{"OneAfterAnother",
                    Join(Cut(Step(1), {10}), Cut(Http(Step(6)), {100})),
                    {false, true, false, true}},
        MessageCase{"TrickledGarbageNeverEnds",
                    Cut(Garbage(6), {1, 2, 3, 4, 5}),
                    {false, false, false, false, false, false}},
        MessageCase{
            "AWholeMessageEndsEarlierGarbage", Join({Garbage(3)}, {Step(6)}), {false, true}},
        MessageCase{"GarbageAsLongAsTheLongestFormIsTakenAsDelivered",
                    Cut(Garbage(RelayMessageTracker::kLongestMessage), {600}),
                    {false, true}},
        MessageCase{"ALongReadOfGarbageIsTakenAsDelivered", {Garbage(4096)}, {true}}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace server
