// libFuzzer target for the device description reader, which reads whatever answers on the
// LOCATION a search reply named. The control URL goes into the SOAP request line, so it must
// be text of the answer that fits its field and holds nothing that could end the line.
//
// Input: the answer, optionally followed by a NUL and a service type to look for (the reader
// ignores everything after the first NUL, so the golden answers are seeds as they are).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "wire/description.h"
#include "wire/ssdp_reply.h"
#include "wire/text_search.h"

namespace {

using upnp::DescriptionError;

constexpr std::string_view kIgdV2Service = "urn:schemas-upnp-org:service:WANIPConnection:2";

void CheckListing(std::string_view text, std::string_view service) {
    const size_t at = upnp::FindServiceListing(text, service);
    const size_t exact = text.find(service);
    if (exact != std::string_view::npos) {
        Require(at == exact, "the exact type is found first");
        return;
    }
    if (at == std::string_view::npos)
        return;
    const size_t colon = service.rfind(':');
    Require(colon != std::string_view::npos, "a higher version needs a versioned type");
    Require(text.substr(at).starts_with(service.substr(0, colon + 1)),
            "a higher version has the same service name");
}

// The target the POSTs name goes into our request line: it is the control URL, or a path
// that fits its field and holds nothing that could end the line.
void CheckRequestTarget(std::string_view answer, const std::string& url) {
    const std::string target =
        upnp::ControlRequestTarget(answer, url, "192.168.1.1:5000", "/dir/rootDesc.xml");
    if (url.empty() || url.starts_with('/')) {
        Require(target == url, "an absolute path or no URL stays as it is");
        return;
    }
    if (target == url)
        return;
    Require(target.starts_with('/'), "a changed target is a path");
    Require(target.size() <= upnp::kMaxFieldLength, "the target fits its field");
    Require(upnp::IsPlainToken(target), "the target is a plain token");
    Require(target.ends_with(url) || url.ends_with(target), "the target keeps the URL's path");
}

void CheckControlUrl(std::string_view answer, std::string_view text, std::string_view service) {
    std::string url = "left over";
    const DescriptionError error = upnp::ParseControlUrl(answer, service, url);
    Require((error == DescriptionError::NotOk) == (text.find("200 OK") == std::string_view::npos),
            "NotOk exactly when there is no 200 OK");
    if (error != DescriptionError::None) {
        Require(url.empty(), "no control URL on an error");
        return;
    }
    Require(url.size() <= upnp::kMaxFieldLength, "control URL fits its field");
    Require(upnp::IsPlainToken(url), "control URL is a plain token");
    if (!url.empty()) {
        Require(text.find("<controlURL>" + url + "</controlURL>") != std::string_view::npos,
                "control URL is a tag's text in the answer");
    }
    std::string again;
    Require(upnp::ParseControlUrl(text, service, again) == error && again == url,
            "bytes after the NUL are ignored");
    CheckRequestTarget(answer, url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view text = upnp::UpToNul(bytes);
    const std::string_view tail = bytes.substr(std::min(bytes.size(), text.size() + 1));
    for (std::string_view service :
         {upnp::kWanIpService, upnp::kWanPppService, kIgdV2Service, upnp::UpToNul(tail)}) {
        CheckListing(text, service);
        CheckControlUrl(bytes, text, service);
    }
    return 0;
}
