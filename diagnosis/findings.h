#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the diagnosis after the check run found out, as plain values: the verdict, the advice
// and the report are decided from these alone.
namespace diagnosis {

// RFC 5780's mapping and filtering behaviours; `None` when there is no NAT (the address STUN
// saw is this computer's own), `Unknown` when the tests could not tell.
enum class NatBehaviour {
    None,
    EndpointIndependent,
    AddressDependent,
    AddressAndPortDependent,
    Unknown
};

struct Endpoint {
    std::string address;  // dotted IPv4
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// One check of the specified run, by its report name, with the result code it ended with.
struct CheckOutcome {
    std::string name;  // "network", "upnp", "tracker_udp", "echo", "agent_tcp", "p2p_1".."p2p_3"
    int result = 0;
    bool ok = false;
};

struct NatFindings {
    NatBehaviour mapping = NatBehaviour::Unknown;
    NatBehaviour filtering = NatBehaviour::Unknown;
    std::optional<Endpoint> mappedAddress;           // what the STUN server saw
    std::optional<std::string> upnpExternalAddress;  // the router's GetExternalIPAddress
    std::optional<int> layers;                       // NATs seen between here and the servers
    bool cgnat = false;                              // the router's outside is in 100.64.0.0/10
    std::optional<bool> hairpinning;
};

// The proof from outside: the server connected back to `port` over TCP and sent a datagram
// to it over UDP. Empty when that way was not tried.
struct Reachability {
    uint16_t port = 0;
    std::optional<bool> tcp;
    std::optional<bool> udp;
};

struct ServerRole {
    std::string name;  // "home", "tracker", "agent", "relay", "stun", "callback"
    bool up = false;
    bool operator==(const ServerRole&) const = default;
};

// The vendor's own view of its servers, from the home server's status document.
struct ServerHealth {
    bool statusRead = false;
    std::vector<ServerRole> roles;
};

struct Findings {
    std::vector<std::string> log;      // the specified run's log, line by line
    std::vector<CheckOutcome> checks;  // the checks that ran, in run order
    bool connected = false;            // the connectivity check passed
    bool stunReached = false;          // a STUN answer came back
    bool relayReached = false;         // a relay step connected
    NatFindings nat;
    Reachability reachable;
    ServerHealth servers;
    std::vector<std::string> notes;  // why a finding stayed unknown, for --verbose
};

}  // namespace diagnosis
