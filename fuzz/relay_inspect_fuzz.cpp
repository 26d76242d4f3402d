// libFuzzer target for the relay's reading of received pieces, which takes whatever any
// client sends. Besides not crashing or reading out of bounds, it holds the report to its
// contract and checks that the scrambler's inverse undoes it for arbitrary bytes and keys.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wire/envelope.h"
#include "wire/relay_inspect.h"

namespace {

void CheckReport(const uint8_t* data, size_t size) {
    const PieceReport r = InspectRelayPiece(data, size);
    if (r.valid != (r.step != 0))
        abort();
    if (r.step < 0 || r.step > 7)
        abort();
    if (r.valid && r.form == WireForm::Unknown)
        abort();
}

void CheckScrambleRoundTrip(const uint8_t* data, size_t size) {
    if (size < 4)
        return;
    uint32_t key;
    std::memcpy(&key, data, 4);
    const size_t n = size - 4;
    std::vector<uint8_t> scrambled(n), back(n);
    ScrambleBuffer(data + 4, scrambled.data(), n, key);
    UnscrambleBuffer(scrambled.data(), back.data(), n, key);
    if (n != 0 && std::memcmp(back.data(), data + 4, n) != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckReport(data, size);
    CheckScrambleRoundTrip(data, size);
    return 0;
}
