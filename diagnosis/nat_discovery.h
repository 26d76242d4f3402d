#pragma once

#include <optional>
#include <string>
#include <vector>

#include "diagnosis/findings.h"
#include "wire/stun.h"

namespace diagnosis {

// One Binding exchange as the tests see it: the request sent from the tests' one socket to
// `to`, asking for `change`, and the answer with the request's transaction id that came back
// after the retries: a success only from `from`, an error from `from` or `to` (a server that
// cannot change answers from where it was asked). Anything else is not an answer. Empty when
// none came.
class StunExchange {
public:
    virtual ~StunExchange() = default;
    virtual std::optional<stun::BindingAnswer> Binding(stun::Endpoint to,
                                                       stun::ChangeRequest change,
                                                       stun::Endpoint from) = 0;
    // Hairpinning: whether a datagram sent from another socket of this computer to `mapped`,
    // the tests' socket as the server saw it, came back in to the tests' socket. Empty when
    // that could not be tried.
    virtual std::optional<bool> Hairpin(stun::Endpoint mapped) = 0;
};

struct NatDiscovery {
    bool reached = false;  // the first request was answered
    NatBehaviour mapping = NatBehaviour::Unknown;
    NatBehaviour filtering = NatBehaviour::Unknown;
    std::optional<stun::Endpoint> mapped;  // what the server saw the socket as
    std::optional<bool> hairpinning;       // tried behind a NAT only
    std::vector<std::string> notes;        // why a behaviour stayed unknown, for --verbose
};

// The NAT behaviour tests of RFC 5780 against the server at `server`, from one socket whose
// own address and port (as the server would see them without a NAT) are `local`, filtering
// before mapping:
//  - mapping: test I to the primary address; without a NAT, mapping is None. Test II to the
//    alternate address and primary port: the same mapping is endpoint-independent. Test III to
//    the alternate address and port: the same as test II is address-dependent, else address-
//    and-port-dependent;
//  - filtering: an answer from the other address and port (test II, CHANGE-REQUEST of both)
//    is endpoint-independent; else an answer from the other port only (test III) is address-
//    dependent; else address-and-port-dependent.
// A server that names no usable OTHER-ADDRESS leaves both unknown but the mapped address.
// Behind a NAT, hairpinning is tried last, once the mapping is known.
[[nodiscard]] NatDiscovery DiscoverNat(StunExchange& exchange, stun::Endpoint server,
                                       stun::Endpoint local);

// "198.51.100.20:3478".
[[nodiscard]] std::string EndpointText(stun::Endpoint endpoint);

}  // namespace diagnosis
