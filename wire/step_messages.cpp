// The seven step messages, peer-wire framed. Peers rely on these exact bytes, quirks
// included: the handshake's first byte counts the whole name field, and the bitfield and
// piece length fields count the whole message.
#include "wire/step_messages.h"

#include <algorithm>
#include <cstring>

#include "wire/probe_request.h"

namespace wire {
namespace {

constexpr int kHandshakeLength = 68;
constexpr int kBitfieldLength = 70;
constexpr int kShortMessageLength = 5;
constexpr int kRequestLength = 17;
constexpr int kPieceLength = 525;
constexpr int kHaveLength = 9;
constexpr int kPieceIndexModulus = 65535;
constexpr uint32_t kBlockLength = 16384;

void PutBE32(char* p, uint32_t value) {
    p[0] = static_cast<char>(value >> 24);
    p[1] = static_cast<char>(value >> 16);
    p[2] = static_cast<char>(value >> 8);
    p[3] = static_cast<char>(value);
}

// Every builder first clears as many bytes as the caller's length says, then sets the length.
void Begin(char* buffer, int& length, int messageLength) {
    if (length > 0)
        std::memset(buffer, 0, length);
    length = messageLength;
}

uint32_t PieceIndex(platform::RandomSource& random) {
    return static_cast<uint32_t>(random.Draw() % kPieceIndexModulus);
}

}  // namespace

void BuildHandshake(char* buffer, int& length, std::string_view peerId) {
    Begin(buffer, length, kHandshakeLength);
    buffer[0] = 19;  // the width of the name field, not the length of the name
    std::memcpy(buffer + 1, "PLIX protocol", 13);
    std::memcpy(buffer + 28, "PLIXplixPLIXplixPLIX", 20);
    const size_t n = std::min(peerId.size(), kPeerIdFieldSize - 1);
    std::memcpy(buffer + 48, peerId.data(), n);
    buffer[48 + n] = '\0';  // the field's bytes behind the NUL stay as they were
}

void BuildBitfield(char* buffer, int& length) {
    Begin(buffer, length, kBitfieldLength);
    PutBE32(buffer, static_cast<uint32_t>(length));  // the whole message, not what follows
    buffer[4] = 5;
}

void BuildInterested(char* buffer, int& length) {
    Begin(buffer, length, kShortMessageLength);
    PutBE32(buffer, 1);
    buffer[4] = 2;
}

void BuildUnchoke(char* buffer, int& length) {
    Begin(buffer, length, kShortMessageLength);
    PutBE32(buffer, 1);
    buffer[4] = 1;
}

void BuildRequest(char* buffer, int& length, platform::RandomSource& random) {
    Begin(buffer, length, kRequestLength);
    PutBE32(buffer, 13);
    buffer[4] = 6;
    PutBE32(buffer + 5, PieceIndex(random));
    PutBE32(buffer + 9, 0);  // begin offset
    PutBE32(buffer + 13, kBlockLength);
}

void BuildPiece(char* buffer, int& length, platform::RandomSource& random) {
    Begin(buffer, length, kPieceLength);
    PutBE32(buffer, static_cast<uint32_t>(length));  // the whole message, not what follows
    buffer[4] = 7;
    PutBE32(buffer + 5, PieceIndex(random));
    PutBE32(buffer + 9, 0);  // begin offset
    std::memcpy(buffer + 13, "hello world!", 12);
}

void BuildHave(char* buffer, int& length, platform::RandomSource& random) {
    Begin(buffer, length, kHaveLength);
    PutBE32(buffer, 5);
    buffer[4] = 4;
    PutBE32(buffer + 5, PieceIndex(random));
}

}  // namespace wire
