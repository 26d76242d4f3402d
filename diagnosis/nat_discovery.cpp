#include "diagnosis/nat_discovery.h"

namespace diagnosis {
namespace {

constexpr stun::ChangeRequest kNoChange{};
constexpr stun::ChangeRequest kChangeBoth{true, true};
constexpr stun::ChangeRequest kChangePort{false, true};

// A usable success: an IPv4 mapped address.
std::optional<stun::Endpoint> Mapped(const std::optional<stun::BindingAnswer>& answer) {
    if (!answer || !answer->success || answer->mapped.family != stun::AddressFamily::IPv4)
        return std::nullopt;
    return answer->mapped.endpoint;
}

// The server's alternate address, when its first answer names one that differs from the
// primary in both address and port, as the tests need.
std::optional<stun::Endpoint> Alternate(const stun::BindingAnswer& first, stun::Endpoint server) {
    if (first.other.family != stun::AddressFamily::IPv4)
        return std::nullopt;
    const stun::Endpoint other = first.other.endpoint;
    if (other.address == server.address || other.port == server.port)
        return std::nullopt;
    return other;
}

// An error answer to a change request: the server cannot change (420, 500...), so the test
// tells nothing about the filter.
bool Refused(const std::optional<stun::BindingAnswer>& answer, NatDiscovery& result) {
    if (!answer || answer->success)
        return false;
    result.notes.push_back("STUN: the server refused a change request (" +
                           std::to_string(answer->errorCode) + " " + answer->reason + ")");
    return true;
}

}  // namespace

std::string EndpointText(stun::Endpoint endpoint) {
    const auto& a = endpoint.address;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + ":" + std::to_string(endpoint.port);
}

NatDiscovery DiscoverNat(StunExchange& exchange, stun::Endpoint server, stun::Endpoint local) {
    NatDiscovery result;
    const std::optional<stun::BindingAnswer> first = exchange.Binding(server, kNoChange, server);
    result.mapped = Mapped(first);
    if (!result.mapped) {
        result.notes.push_back(first ? "STUN: the server's answer carries no IPv4 mapped address"
                                     : "STUN: no answer from " + EndpointText(server));
        return result;
    }
    result.reached = true;

    const std::optional<stun::Endpoint> alternate = Alternate(*first, server);
    if (!alternate)
        result.notes.push_back(
            "STUN: the server names no other address, so the NAT's "
            "behaviour cannot be tested");

    // Filtering first, while this socket has sent to the primary address alone: the mapping
    // tests' requests to the alternate address would open the NAT's filter to it.
    if (alternate) {
        const stun::Endpoint otherPort{server.address, alternate->port};
        std::optional<stun::BindingAnswer> answer =
            exchange.Binding(server, kChangeBoth, *alternate);
        if (!Refused(answer, result) && !Mapped(answer)) {
            answer = exchange.Binding(server, kChangePort, otherPort);
            if (!Refused(answer, result)) {
                result.filtering = Mapped(answer) ? NatBehaviour::AddressDependent
                                                  : NatBehaviour::AddressAndPortDependent;
            }
        } else if (Mapped(answer)) {
            result.filtering = NatBehaviour::EndpointIndependent;
        }
    }

    // Mapping. Without a NAT, a filter that lets every sender in is no filter at all: the open
    // internet. One that filters stays named, as a firewall's behaviour.
    if (*result.mapped == local) {
        result.mapping = NatBehaviour::None;
        if (result.filtering == NatBehaviour::EndpointIndependent)
            result.filtering = NatBehaviour::None;
    } else if (alternate) {
        const stun::Endpoint alternateAddress{alternate->address, server.port};
        const std::optional<stun::Endpoint> second =
            Mapped(exchange.Binding(alternateAddress, kNoChange, alternateAddress));
        if (!second) {
            result.notes.push_back("STUN: no answer from " + EndpointText(alternateAddress));
        } else if (*second == *result.mapped) {
            result.mapping = NatBehaviour::EndpointIndependent;
        } else {
            const std::optional<stun::Endpoint> third =
                Mapped(exchange.Binding(*alternate, kNoChange, *alternate));
            if (!third)
                result.notes.push_back("STUN: no answer from " + EndpointText(*alternate));
            else
                result.mapping = *third == *second ? NatBehaviour::AddressDependent
                                                   : NatBehaviour::AddressAndPortDependent;
        }
    }

    // Hairpinning last: its datagram must not open the NAT's filter before the tests above.
    if (result.mapping != NatBehaviour::None)
        result.hairpinning = exchange.Hairpin(*result.mapped);
    return result;
}

}  // namespace diagnosis
