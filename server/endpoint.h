#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/address.hpp>

namespace server {

struct Endpoint {
    asio::ip::address address;
    uint16_t port = 0;
};

// "ADDR:PORT", "ADDR" (default port), "[V6]:PORT", "[V6]" or a bare IPv6 address. Numeric
// addresses only: a daemon that binds should not depend on name resolution at start.
std::optional<Endpoint> ParseEndpoint(std::string_view text, uint16_t defaultPort);

// "1.2.3.4:80" or "[::1]:80".
std::string FormatEndpoint(const asio::ip::address& address, uint16_t port);

}  // namespace server
