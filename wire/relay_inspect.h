#pragma once

#include <cstddef>
#include <cstdint>

// What the relay saw in one received piece. The relay answers every piece with as many bytes
// whatever it holds; this only feeds its log and statistics.
enum class WireForm { Plain, Http, Envelope, Unknown };

struct PieceReport {
    WireForm form = WireForm::Unknown;
    bool valid = false;  // a well-formed wire form carrying one of the seven step messages
    int step = 0;        // 1..7 when valid
};

// A pure function over the received bytes; never reads outside [data, data + size).
PieceReport InspectRelayPiece(const uint8_t* data, size_t size);
