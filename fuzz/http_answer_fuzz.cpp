// libFuzzer target for the check that a router's HTTP answer has fully arrived, which decides
// when the client stops reading, and for the reading of a chunked body. More bytes never make a
// complete answer incomplete, and a complete one has its header block and a Content-Length or
// a chunked body that reached its last chunk, whose size lines the joined text no longer holds.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "wire/http_answer.h"
#include "wire/text_search.h"

namespace {

// Joining the chunks keeps the head, drops the size lines, and leaves any other answer alone.
void CheckJoinedChunks(std::string_view received) {
    const std::string joined = upnp::JoinChunks(received);
    Require(joined.size() <= received.size(), "joining the chunks adds nothing");
    const size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos ||
        upnp::FindNoCase(received.substr(0, end + 2), "\r\nTransfer-Encoding:") ==
            std::string_view::npos) {
        Require(joined == received, "an answer without chunks comes back as it is");
        return;
    }
    Require(joined.starts_with(received.substr(0, end + 4)), "the head stays as it is");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    CheckJoinedChunks(received);
    const bool complete = upnp::IsCompleteHttpAnswer(received);
    if (!complete)
        return 0;
    const size_t end = received.find("\r\n\r\n");
    Require(end != std::string_view::npos, "a complete answer has its blank line");
    const std::string_view head = received.substr(0, end + 2);
    if (upnp::FindNoCase(head, "\r\nContent-Length:") == std::string_view::npos) {
        Require(upnp::FindNoCase(head, "\r\nTransfer-Encoding:") != std::string_view::npos,
                "a complete answer has a Content-Length or a Transfer-Encoding line");
        Require(upnp::JoinChunks(received).size() < received.size(),
                "a whole chunked body is read through its chunks");
    }
    const std::string more = std::string(received) + "0\r\n\r\nContent-Length: 99999\r\n";
    Require(upnp::IsCompleteHttpAnswer(more), "more bytes keep an answer complete");
    return 0;
}
