// libFuzzer target for the reading of a gateway's answer to a mapping request, which decides
// the UPnP check: where the exchange stops reading (the end the answer's head announces, the
// 2047 bytes kept, or the gateway's close) and whether what was read counts as the gateway's
// yes. TCP may hand the answer over in any split; the verdict must not lose a yes to one.
//
// Input: the answer, optionally followed by a NUL and the sizes of the pieces it arrives in,
// one byte each (the last NUL splits, so the golden answers are seeds as they are and arrive
// in one piece). Bytes the sizes do not cover arrive in one last piece.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "wire/http_answer.h"
#include "wire/soap_request.h"
#include "wire/text_search.h"

namespace {

constexpr size_t kKept = 2047;  // the answer buffer's 2048 bytes hold a NUL at the end

// What the exchange stores: pieces are appended until the stored text is a complete answer,
// the buffer is full, or the gateway has sent everything and closes.
std::string Receive(std::string_view answer, std::string_view sizes) {
    std::string stored;
    size_t sent = 0;
    for (size_t i = 0; stored.size() < kKept && !upnp::IsCompleteHttpAnswer(stored); ++i) {
        if (sent == answer.size())
            break;
        size_t piece = i < sizes.size() ? std::max<size_t>(1, static_cast<uint8_t>(sizes[i]))
                                        : answer.size() - sent;
        piece = std::min({piece, answer.size() - sent, kKept - stored.size()});
        stored.append(answer.substr(sent, piece));
        sent += piece;
    }
    return stored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.rfind('\0');
    const std::string_view answer = input.substr(0, split);
    const std::string_view sizes =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const std::string stored = Receive(answer, sizes);
    Require(stored.size() <= kKept, "no more is kept than the buffer holds");
    Require(answer.starts_with(stored), "what is kept is the answer's start");
    if (stored.size() < std::min(answer.size(), kKept)) {
        Require(upnp::IsCompleteHttpAnswer(stored), "reading stops early only at a whole answer");
    }

    const bool ok = upnp::AnswerIsOk(stored);
    Require(ok == upnp::AnswerIsOk(upnp::UpToNul(stored)), "bytes after a NUL change nothing");
    if (answer.starts_with("HTTP/1.1 200 OK\r\n") || answer.starts_with("HTTP/1.0 200 OK\r\n")) {
        Require(ok, "a yes in the status line counts however the answer is split");
    }
    if (ok) {
        Require(upnp::AnswerIsOk(answer.substr(0, kKept)),
                "the answer read in one piece is a yes too");
    }
    return 0;
}
