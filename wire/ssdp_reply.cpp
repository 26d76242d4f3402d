/*
 * Turns one SSDP search reply into a SearchReply with a ready GET for the gateway's description,
 * or into the ReplyError of the first check that failed. ParseSearchReply checks in a fixed order:
 * 200 OK, a WAN service type, then LOCATION, then ST, then the request build. Each parser writes
 * into the reply as it goes, so a failed reply may hold some of its fields. CheckReplySource is a
 * separate test of the reply against the datagram's sender and the gateway set.
 */
#include "wire/ssdp_reply.h"

#include <cstdio>

#include "platform/ascii.h"
#include "wire/address_text.h"
#include "wire/text_search.h"

namespace upnp {
namespace {

constexpr std::string_view kCrLf = "\r\n";
// LOCATION's scheme and slashes: "http://" is skipped without being compared.
constexpr size_t kSchemeLength = 7;

// A header value: after the name, one space skipped, up to the next CR LF.
bool HeaderValue(std::string_view text, size_t valueStart, std::string_view& value) {
    // Only one space is skipped, so a tab or a second space stays in the value. Without a CR LF
    // the value has no end, and the header is refused.
    if (valueStart < text.size() && text[valueStart] == ' ')
        ++valueStart;
    size_t end = text.find(kCrLf, valueStart);
    if (end == std::string_view::npos)
        return false;
    value = text.substr(valueStart, end - valueStart);
    return true;
}

// The first header line (after the status line, before the empty line) that starts with
// ST:, in any case. A search for "ST:" anywhere would find the end of "HOST:".
size_t FindStLine(std::string_view text) {
    // The search begins at the first CR LF, so the status line is never taken. It stops at the
    // empty line that ends the headers, or at the end of the text.
    size_t eol = text.find(kCrLf);
    while (eol != std::string_view::npos) {
        size_t line = eol + kCrLf.size();
        std::string_view rest = text.substr(line);
        if (rest.empty() || rest.starts_with(kCrLf))
            break;
        if (platform::StartsWithNoCase(rest, "ST:"))
            return line;
        eol = text.find(kCrLf, line);
    }
    return std::string_view::npos;
}

ReplyError ParsePort(std::string_view text, uint16_t& port) {
    uint32_t value = 0;
    size_t digits = 0;
    // The value is checked after each digit, so a long run of digits stops as soon as it passes
    // 65535 and cannot overflow. Bytes after the number are not looked at, so "5000/rootDesc.xml"
    // reads 5000.
    while (digits < text.size() && platform::IsAsciiDigit(text[digits])) {
        value = value * 10 + static_cast<uint32_t>(text[digits] - '0');
        if (value > 65535)
            return ReplyError::BadPort;
        ++digits;
    }
    if (digits == 0 || value == 0)
        return ReplyError::BadPort;
    port = static_cast<uint16_t>(value);
    return ReplyError::None;
}

ReplyError ParseLocation(std::string_view text, SearchReply& out) {
    size_t name = FindNoCase(text, "LOCATION:");
    if (name == std::string_view::npos)
        return ReplyError::NoLocation;
    std::string_view location;
    if (!HeaderValue(text, name + 9, location))
        return ReplyError::LocationUnterminated;
    if (location.size() > kMaxFieldLength)
        return ReplyError::LocationTooLong;
    out.location = std::string(location);

    std::string_view rest = location.size() > kSchemeLength ? location.substr(kSchemeLength) : "";
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return ReplyError::NoPort;
    if (colon > kMaxAddressLength)
        return ReplyError::AddressTooLong;
    out.address = std::string(rest.substr(0, colon));
    if (ReplyError e = ParsePort(rest.substr(colon + 1), out.port); e != ReplyError::None) {
        return e;
    }

    // The port is read before the slash is looked for, so a LOCATION with no path still fills
    // location, address and port before it fails with NoPath.
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return ReplyError::NoPath;
    out.host = std::string(rest.substr(0, slash));
    out.path = std::string(rest.substr(slash));
    return ReplyError::None;
}

ReplyError ParseServiceType(std::string_view text, SearchReply& out) {
    size_t line = FindStLine(text);
    if (line == std::string_view::npos)
        return ReplyError::NoSt;
    std::string_view st;
    // line + 3 is just past "ST:". The service type is used from here on, and the request builders
    // insert texts as they are, so only a plain token is kept.
    if (!HeaderValue(text, line + 3, st))
        return ReplyError::StUnterminated;
    if (st.size() > kMaxFieldLength)
        return ReplyError::StTooLong;
    if (!IsPlainToken(st))
        return ReplyError::UnsafeServiceType;
    out.service = std::string(st);
    return ReplyError::None;
}

ReplyError BuildDescriptionRequest(SearchReply& out) {
    char request[kMaxFieldLength + 1] = {};
    int n = std::snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s\r\n\r\n",
                          out.path.c_str(), out.host.c_str());
    if (n < 0 || static_cast<size_t>(n) > kMaxFieldLength)
        return ReplyError::RequestTooLong;
    out.request.assign(request, static_cast<size_t>(n));
    return ReplyError::None;
}

}  // namespace

ParsedReply ParseSearchReply(std::string_view datagram) {
    std::string_view text = UpToNul(datagram);
    ParsedReply parsed;
    // Each stage runs only when the ones before it passed. The assignments inside the condition
    // leave the first failing stage's error in parsed.error.
    if (text.find("200 OK") == std::string_view::npos) {
        parsed.error = ReplyError::NotOk;
    } else if (text.find(kWanIpService) == std::string_view::npos &&
               text.find(kWanPppService) == std::string_view::npos) {
        parsed.error = ReplyError::NoWanService;
    } else if ((parsed.error = ParseLocation(text, parsed.reply)) == ReplyError::None &&
               (parsed.error = ParseServiceType(text, parsed.reply)) == ReplyError::None) {
        parsed.error = BuildDescriptionRequest(parsed.reply);
    }
    return parsed;
}

ReplyError CheckReplySource(const SearchReply& reply, uint32_t sender,
                            const std::set<std::string>& gateways) {
    // Both checks compare texts. The LOCATION address must be in the gateway set, and the sender,
    // written as dotted text, must equal it exactly.
    if (gateways.count(reply.address) == 0)
        return ReplyError::NotGateway;
    char dotted[16];
    FormatDottedAddress(sender, dotted);
    if (reply.address != dotted)
        return ReplyError::SenderMismatch;
    return ReplyError::None;
}

const char* ReplyErrorName(ReplyError error) {
    switch (error) {
        case ReplyError::None:
            return "None";
        case ReplyError::NotOk:
            return "NotOk";
        case ReplyError::NoWanService:
            return "NoWanService";
        case ReplyError::NoLocation:
            return "NoLocation";
        case ReplyError::LocationUnterminated:
            return "LocationUnterminated";
        case ReplyError::LocationTooLong:
            return "LocationTooLong";
        case ReplyError::NoPort:
            return "NoPort";
        case ReplyError::AddressTooLong:
            return "AddressTooLong";
        case ReplyError::BadPort:
            return "BadPort";
        case ReplyError::NoSt:
            return "NoSt";
        case ReplyError::StUnterminated:
            return "StUnterminated";
        case ReplyError::StTooLong:
            return "StTooLong";
        case ReplyError::UnsafeServiceType:
            return "UnsafeServiceType";
        case ReplyError::NoPath:
            return "NoPath";
        case ReplyError::RequestTooLong:
            return "RequestTooLong";
        case ReplyError::NotGateway:
            return "NotGateway";
        case ReplyError::SenderMismatch:
            return "SenderMismatch";
    }
    return "?";
}

}  // namespace upnp
