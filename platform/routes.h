#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One row of the kernel's IPv4 routing table. Addresses are kept as the kernel stores them:
// network byte order in a uint32_t, like in_addr::s_addr.
struct RouteEntry {
    std::string interface;
    uint32_t destination = 0;
    uint32_t gateway = 0;
    uint32_t mask = 0;
    unsigned flags = 0;  // RTF_UP 0x1, RTF_GATEWAY 0x2, ...
    uint32_t metric = 0;

    bool IsDefault() const { return destination == 0 && mask == 0 && (flags & 0x1) != 0; }
};

// Parses the text of /proc/net/route. Malformed rows are skipped.
[[nodiscard]] std::vector<RouteEntry> ParseProcNetRoute(std::string_view text);

// The live table; empty when it cannot be read.
[[nodiscard]] std::vector<RouteEntry> ReadIPv4Routes();

// The address the kernel sends from to reach `destination` (both in network byte order), as
// the name of a UDP socket connected there: connecting only looks the route up, nothing is
// sent. 0 when there is no route to it.
[[nodiscard]] uint32_t SourceAddressFor(uint32_t destination);

// The IPv4 addresses of the interfaces that are up, loopback excluded, in the kernel's order.
[[nodiscard]] std::vector<uint32_t> InterfaceAddresses();

}  // namespace platform
