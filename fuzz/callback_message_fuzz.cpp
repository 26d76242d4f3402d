// libFuzzer target for the callback role's readers: the request the server reads from anyone
// who connects, and the answer the client reads back. Both accept only what the writers write.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "wire/callback_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const callback::ParsedRequest request = callback::ParseRequest(bytes);
    switch (request.status) {
        case callback::RequestStatus::Complete:
            Require(callback::BuildRequest(request.request) == bytes,
                    "a request read is the one line the writer writes for it");
            Require(request.request.port != 0, "a request never names port 0");
            break;
        case callback::RequestStatus::Incomplete:
            Require(bytes.find('\n') == std::string_view::npos && size < callback::kMaxRequestSize,
                    "only a short request without a line end waits for more");
            break;
        case callback::RequestStatus::Malformed:
            break;
    }

    if (auto answer = callback::ParseAnswer(bytes)) {
        Require(callback::BuildAnswer(*answer) == bytes,
                "an answer read is the line the writer writes for it");
        Require(size <= callback::kMaxAnswerSize, "an answer fits its bound");
    }
    return 0;
}
