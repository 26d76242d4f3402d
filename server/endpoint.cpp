/*
 * Parses and formats numeric endpoint strings. ParseEndpoint splits off a bracketed IPv6 host or a
 * single-colon port. It checks the port with ParsePort and the host with asio's make_address.
 * FormatEndpoint writes the same form back, with IPv6 in brackets.
 */
#include "server/endpoint.h"

#include <charconv>

namespace server {
namespace {

std::optional<uint16_t> ParsePort(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters and values over 65535 are refused, so "8080x" and "70000" fail, and so
    // does an empty string.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

std::optional<asio::ip::address> ParseAddress(std::string_view text) {
    asio::error_code ec;
    auto address = asio::ip::make_address(std::string(text), ec);
    if (ec)
        return std::nullopt;
    return address;
}

}  // namespace

std::optional<Endpoint> ParseEndpoint(std::string_view text, uint16_t defaultPort) {
    std::string_view host = text;
    std::optional<uint16_t> port = defaultPort;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // host leaves out both brackets. "[::1]:80" gives host "::1" and rest ":80", "[::1]x"
        // fails, and "[::1]" keeps defaultPort.
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = ParsePort(rest.substr(1));
        }
    } else if (size_t colon = text.rfind(':');
               colon != std::string_view::npos && text.find(':') == colon) {
        // Exactly one colon: IPv4 (or a name) with a port. More colons: a bare IPv6 address.
        host = text.substr(0, colon);
        port = ParsePort(text.substr(colon + 1));
    }
    if (!port)
        return std::nullopt;
    auto address = ParseAddress(host);
    if (!address)
        return std::nullopt;
    return Endpoint{*address, *port};
}

std::string FormatEndpoint(const asio::ip::address& address, uint16_t port) {
    std::string host = address.to_string();
    if (address.is_v6())
        host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

}  // namespace server
