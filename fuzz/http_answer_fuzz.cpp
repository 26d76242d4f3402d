// libFuzzer target for the check that a router's HTTP answer has fully arrived, which decides
// when the client stops reading. More bytes never make a complete answer incomplete, and a
// complete one has its header block and a Content-Length.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "wire/http_answer.h"
#include "wire/text_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    const bool complete = upnp::IsCompleteHttpAnswer(received);
    if (!complete)
        return 0;
    const size_t end = received.find("\r\n\r\n");
    Require(end != std::string_view::npos, "a complete answer has its blank line");
    Require(upnp::FindNoCase(received.substr(0, end + 2), "\r\nContent-Length:") !=
                std::string_view::npos,
            "a complete answer has a Content-Length line");
    const std::string more = std::string(received) + "0\r\n\r\nContent-Length: 99999\r\n";
    Require(upnp::IsCompleteHttpAnswer(more), "more bytes keep an answer complete");
    return 0;
}
