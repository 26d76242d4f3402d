// libFuzzer target for the reading of a small HTTP answer whole (the status document's GET),
// which decides when the GET stops reading and what body it hands on. The answer arrives in
// pieces: once a prefix reads as whole, refused or too large, the bytes after it change
// nothing; a whole body never exceeds the bound; and an answer whole before the close is whole
// at the close with the same body.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/http_get.h"

namespace {

constexpr size_t kMaxBody = 4096;

using platform::HttpAnswer;
using platform::HttpAnswerState;

HttpAnswerState Read(std::string_view received, bool closed, HttpAnswer* answer) {
    return platform::ReadHttpAnswer(received, closed, kMaxBody, answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    HttpAnswer whole;
    const HttpAnswerState state = Read(input, false, &whole);
    if (state == HttpAnswerState::Whole) {
        Require(whole.body.size() <= kMaxBody, "a whole body keeps to the bound");
        Require(whole.status >= 100 && whole.status <= 999, "the status has three digits");
        HttpAnswer closed;
        Require(Read(input, true, &closed) == HttpAnswerState::Whole && closed.body == whole.body &&
                    closed.status == whole.status,
                "the close changes nothing about a whole answer");
    }
    // The same answer cut at a few places: a prefix that is already decided decides the whole.
    for (size_t cut : {size / 4, size / 2, size - size / 8}) {
        HttpAnswer early;
        const HttpAnswerState prefix = Read(input.substr(0, cut), false, &early);
        if (prefix == HttpAnswerState::Incomplete)
            continue;
        Require(prefix == state, "more bytes never change a decided answer");
        if (prefix == HttpAnswerState::Whole)
            Require(early.body == whole.body, "more bytes never change a whole body");
    }
    return 0;
}
