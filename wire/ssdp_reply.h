#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace upnp {

// Each text taken from a reply must fit a 255-byte field with its NUL.
constexpr size_t kMaxFieldLength = 254;
// A dotted IPv4 text with its NUL fits 16 bytes.
constexpr size_t kMaxAddressLength = 15;

constexpr std::string_view kWanIpService = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr std::string_view kWanPppService = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// Why a search reply is passed over.
enum class ReplyError {
    None,
    NotOk,                 // no "200 OK"
    NoWanService,          // neither WAN connection service type in it
    NoLocation,            // no LOCATION header
    LocationUnterminated,  // no CR LF after the LOCATION value
    LocationTooLong,
    NoPort,          // no ":" after the scheme
    AddressTooLong,  // the address text does not fit a dotted address
    BadPort,         // no digits, 0, or above 65535
    NoSt,            // no header line starting with ST:
    StUnterminated,  // no CR LF after the ST value
    StTooLong,
    UnsafeServiceType,  // control characters, spaces, quotes or angle brackets in ST
    NoPath,             // no "/" after the host part of LOCATION
    RequestTooLong,     // the description request would not fit its buffer
    NotGateway,         // the LOCATION's address is not a default gateway
    SenderMismatch,     // the reply did not come from the LOCATION's address
};

const char* ReplyErrorName(ReplyError error);

struct SearchReply {
    std::string location;  // the LOCATION value
    std::string address;   // its address text, e.g. 192.168.1.1
    uint16_t port = 0;     // its port
    std::string host;      // address and port, e.g. 192.168.1.1:5000
    std::string path;      // from the first "/" after the host, e.g. /rootDesc.xml
    std::string service;   // the ST value: the service type used from here on
    std::string request;   // the description GET for path and host
};

struct ParsedReply {
    ReplyError error = ReplyError::None;
    SearchReply reply;
};

// Parses one SSDP search reply, taken as text up to its first NUL. Looks at nothing outside
// `datagram`.
ParsedReply ParseSearchReply(std::string_view datagram);

// A usable reply comes from its LOCATION's address, and that address is a default gateway.
// `sender` is the datagram's source address in network byte order.
ReplyError CheckReplySource(const SearchReply& reply, uint32_t sender,
                            const std::set<std::string>& gateways);

}  // namespace upnp
