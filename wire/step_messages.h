#pragma once

#include <string_view>

#include "platform/random.h"

// The seven step messages of a P2P check, peer-wire framed. Each builder first clears as many
// bytes of `buffer` as `length` says, writes its message and sets `length` to its size.
namespace wire {

// The peer id goes into the 20-byte field at offset 48, cut to 19 bytes and NUL-ended.
void BuildHandshake(char* buffer, int& length, std::string_view peerId);
void BuildBitfield(char* buffer, int& length);
void BuildInterested(char* buffer, int& length);
void BuildUnchoke(char* buffer, int& length);
// The last three carry a piece index drawn from `random`.
void BuildRequest(char* buffer, int& length, platform::RandomSource& random);
void BuildPiece(char* buffer, int& length, platform::RandomSource& random);
void BuildHave(char* buffer, int& length, platform::RandomSource& random);

}  // namespace wire
