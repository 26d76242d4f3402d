/*
 * Builds the byte sequences the stress runs send: the seven step messages, those same messages
 * wrapped in one of three wire forms, the 28-byte probe, and a deliberately corrupted envelope.
 * StepExchange and BrokenEnvelope start from StepMessages and hand each message to the client's
 * HTTP or envelope builder. SeededRandom supplies every random draw those builders make, so a
 * given seed always feeds them the same sequence.
 */
#include "stress_wire.h"

#include <cstring>
#include <random>

#include "platform/random.h"
#include "wire/envelope.h"
#include "wire/http_request.h"

namespace stress {
namespace {

class SeededRandom : public platform::RandomSource {
public:
    explicit SeededRandom(uint32_t seed) : engine_(seed) {}
    // The modulo keeps each draw in 0..kRandMax, the range a RandomSource has to return.
    int Draw() override { return static_cast<int>(engine_() % (platform::kRandMax + 1)); }

private:
    std::mt19937 engine_;
};

// Writes the value most significant byte first: 1234 becomes 00 00 04 D2.
void PutBE32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// Every byte past the five-byte header starts as zero, so callers only need to write the fields
// that are not zero.
Bytes Framed(size_t size, uint32_t lengthField, uint8_t id) {
    Bytes message(size, 0);
    PutBE32(message.data(), lengthField);
    message[4] = id;
    return message;
}

Bytes Handshake() {
    Bytes message(68, 0);
    message[0] = 19;
    std::memcpy(message.data() + 1, "PLIX protocol", 13);
    std::memcpy(message.data() + 28, "PLIXplixPLIXplixPLIX", 20);
    std::memcpy(message.data() + 48, "-LS0001-stresstester", 20);
    return message;
}

Bytes EnvelopeOf(const Bytes& message, SeededRandom& random) {
    Envelope envelope = BuildEnvelope(message.data(), message.size(), random);
    return Bytes(envelope.bytes.get(), envelope.bytes.get() + envelope.size);
}

}  // namespace

std::vector<Bytes> StepMessages() {
    // 17 bytes, with a length field of 13 (17 minus the 4-byte field): index 1234 at offset 5,
    // zero at offset 9, 16384 at offset 13.
    Bytes request = Framed(17, 13, 6);
    PutBE32(request.data() + 5, 1234);
    PutBE32(request.data() + 13, 16384);
    Bytes piece = Framed(525, 525, 7);
    PutBE32(piece.data() + 5, 1234);
    std::memcpy(piece.data() + 13, "hello world!", 12);
    Bytes have = Framed(9, 5, 4);
    PutBE32(have.data() + 5, 1234);
    return {Handshake(), Framed(70, 70, 5), Framed(5, 1, 2), Framed(5, 1, 1), request, piece, have};
}

std::vector<Bytes> StepExchange(WireForm form, uint32_t seed) {
    std::vector<Bytes> messages = StepMessages();
    // One engine is shared by all seven messages, so each envelope draws where the one before it
    // stopped.
    SeededRandom random(seed);
    for (Bytes& message : messages) {
        if (form == WireForm::Http) {
            char request[kRequestBufferBytes];
            int size = FormHttpRequest(request, sizeof request,
                                       reinterpret_cast<const char*>(message.data()),
                                       static_cast<int>(message.size()));
            message.assign(request, request + size);
        } else if (form == WireForm::Envelope) {
            message = EnvelopeOf(message, random);
        }
    }
    return messages;
}

Bytes ProbeRequest(uint32_t tag) {
    Bytes probe(28, 0);
    probe[1] = 28;
    probe[2] = 3;
    probe[3] = 3;
    PutBE32(probe.data() + 4, tag);
    std::memcpy(probe.data() + 8, "-LS0001-stresstester", 20);
    return probe;
}

Bytes BrokenEnvelope(uint32_t seed) {
    SeededRandom random(seed);
    std::vector<Bytes> messages = StepMessages();
    Bytes envelope = EnvelopeOf(messages[seed % messages.size()], random);
    // The seed also chooses the message (seed % 7) and the byte to flip (4 + seed % 8). Seed 10,
    // for example, flips byte 6 of the envelope around message 3.
    envelope[4 + seed % 8] ^= 0x5a;
    return envelope;
}

}  // namespace stress
