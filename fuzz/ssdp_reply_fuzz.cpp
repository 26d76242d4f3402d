// libFuzzer target for the SSDP search reply parser, which reads datagrams from anyone on the
// local network. Every field it returns must come from the reply and fit its fixed-size field,
// because the description request and the SOAP envelope are built from them.
#include <arpa/inet.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "wire/ssdp_reply.h"
#include "wire/text_search.h"

namespace {

using upnp::ParsedReply;
using upnp::ReplyError;
using upnp::SearchReply;

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

void CheckUsableReply(std::string_view text, const SearchReply& r) {
    Require(r.location.size() <= upnp::kMaxFieldLength, "LOCATION fits its field");
    Require(Contains(text, r.location), "LOCATION is taken from the reply");
    Require(r.address.size() <= upnp::kMaxAddressLength, "address fits a dotted address");
    Require(std::string_view(r.location).substr(7).starts_with(r.address + ":"),
            "address is the LOCATION's text before its port");
    Require(r.port != 0, "port is not 0");
    Require(r.host + r.path == std::string_view(r.location).substr(7),
            "host and path split the LOCATION after its scheme");
    Require(r.path.starts_with('/'), "path starts with /");
    Require(r.service.size() <= upnp::kMaxFieldLength, "ST fits its field");
    Require(Contains(text, r.service), "ST is taken from the reply");
    Require(upnp::IsPlainToken(r.service), "ST is a plain token");
    Require(r.request.size() <= upnp::kMaxFieldLength, "request fits its buffer");
    Require(r.request == "GET " + r.path + " HTTP/1.1\r\nHost: " + r.host + "\r\n\r\n",
            "request is the GET for path and host");
}

// A reply naming its own sender as a gateway passes the source check; any other sender fails.
void CheckSource(const SearchReply& r) {
    in_addr sender{};
    if (inet_pton(AF_INET, r.address.c_str(), &sender) != 1)
        return;
    const std::set<std::string> gateways{r.address};
    Require(upnp::CheckReplySource(r, sender.s_addr, gateways) == ReplyError::None,
            "the gateway's own reply is accepted");
    Require(
        upnp::CheckReplySource(r, sender.s_addr ^ htonl(1), gateways) == ReplyError::SenderMismatch,
        "a reply from another sender is refused");
    Require(upnp::CheckReplySource(r, sender.s_addr, {}) == ReplyError::NotGateway,
            "a reply from a non-gateway is refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const std::string_view text = upnp::UpToNul(datagram);
    const ParsedReply parsed = upnp::ParseSearchReply(datagram);
    Require((parsed.error == ReplyError::NotOk) == !Contains(text, "200 OK"),
            "NotOk exactly when there is no 200 OK");
    if (parsed.error == ReplyError::None) {
        CheckUsableReply(text, parsed.reply);
        CheckSource(parsed.reply);
    }
    // Bytes after the first NUL mean nothing.
    if (text.size() != datagram.size()) {
        const ParsedReply cut = upnp::ParseSearchReply(text);
        Require(cut.error == parsed.error && cut.reply.request == parsed.reply.request &&
                    cut.reply.service == parsed.reply.service,
                "bytes after the NUL are ignored");
    }
    return 0;
}
