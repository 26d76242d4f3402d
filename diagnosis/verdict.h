#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnosis/findings.h"

namespace diagnosis {

// Whether peers can reach this computer, in the terms game consoles made familiar.
enum class Verdict {
    Offline,   // 无法连接: no connection, or neither STUN nor the relay answers
    Open,      // 开放: reached from outside, or no NAT and nothing filters
    Moderate,  // 中等: one mapping for every destination, so hole punching works
    Strict,    // 严格: a mapping per destination, so only relays work
};

// One piece of advice: what it means for the video client and what to change.
struct Advice {
    std::string_view id;       // stable, for scripts: "turn-on-upnp", "service-down", ...
    std::string_view chinese;  // shown to the user
    std::string_view english;  // in the JSON report
};

// The verdict, decided in order: offline, open, moderate, strict.
[[nodiscard]] Verdict DecideVerdict(const Findings& findings);

// One to three pieces of advice for `verdict`, the most useful first.
[[nodiscard]] std::vector<Advice> AdviseOn(const Findings& findings, Verdict verdict);

[[nodiscard]] std::string_view VerdictName(Verdict verdict);         // "open", ...
[[nodiscard]] std::string_view VerdictChineseName(Verdict verdict);  // "开放", ...
[[nodiscard]] std::string_view NatBehaviourName(NatBehaviour behaviour);

// How many NATs lie between this computer and the servers, from this computer's own address,
// the address the STUN server saw and the router's external address; empty when that cannot
// be counted. Sets `cgnat` when the router's outside is carrier-grade NAT space.
struct NatLayers {
    std::optional<int> layers;
    bool cgnat = false;
};
[[nodiscard]] NatLayers CountNatLayers(const std::vector<std::string>& ownAddresses,
                                       const std::optional<Endpoint>& mapped,
                                       const std::optional<std::string>& upnpExternal);

}  // namespace diagnosis
