#pragma once

#include <cstdint>

#include <asio/ip/address.hpp>

namespace server {

// What the server counts per source: an IPv4 address (also when it comes IPv4-mapped), or an
// IPv6 /64, which one subscriber usually holds whole and can draw any number of addresses
// from. The two spaces only meet at IPv6 prefixes nobody is given, where sharing a count does
// no harm.
inline uint64_t SourceKey(const asio::ip::address& address) {
    if (address.is_v4())
        return address.to_v4().to_uint();
    const asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_uint();
    const asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    uint64_t prefix = 0;
    for (int i = 0; i < 8; ++i)
        prefix = prefix << 8 | bytes[i];
    return prefix;
}

}  // namespace server
