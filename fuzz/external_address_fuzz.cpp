// libFuzzer target for the reading of a router's answer to GetExternalIPAddress, whose address
// the diagnosis compares with what the STUN server saw. Whatever the router sends, an address
// read is four decimal octets that stand in the answer as they were sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "wire/external_address.h"

namespace {

bool IsFourOctets(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    while (i < text.size()) {
        unsigned value = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        ++parts;
        if (i == text.size())
            break;
        if (text[i] != '.' || parts == 4)
            return false;
        ++i;
    }
    return parts == 4 && text.back() != '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> address = upnp::ReadExternalAddress(answer);
    if (address.has_value()) {
        Require(IsFourOctets(*address), "an address read is four decimal octets");
        Require(answer.find(*address) != std::string_view::npos,
                "an address read stands in the answer as sent");
    }
    return 0;
}
