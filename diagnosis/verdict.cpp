/*
 * Turns collected findings into a verdict, advice and report names. DecideVerdict ranks Offline,
 * Open, Moderate and Strict from connectivity, proof of reachability from outside, and the
 * measured NAT mapping and filtering. AdviseOn then picks advice from that verdict, the servers'
 * status, the counted NAT layers and the upnp and tracker_udp checks. CountNatLayers compares this
 * computer's addresses, the STUN-mapped address and the router's external address to count NATs
 * and flag carrier-grade space.
 */
#include "diagnosis/verdict.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace diagnosis {
namespace {

// A dotted IPv4 address as a number; empty when the text is not one.
std::optional<uint32_t> ParseDotted(std::string_view text) {
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return std::nullopt;
            text.remove_prefix(1);
        }
        unsigned byte = 256;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), byte);
        const size_t used = static_cast<size_t>(end - text.data());
        // One to three digits, 0 to 255: "0001" fails on its length even though its value fits.
        if (error != std::errc() || byte > 255 || used == 0 || used > 3)
            return std::nullopt;
        value = value << 8 | byte;
        text.remove_prefix(used);
    }
    if (!text.empty())
        return std::nullopt;
    return value;
}

bool InRange(uint32_t address, uint32_t network, int bits) {
    // The top `bits` bits are set: 10 gives 0xFFC00000. `bits` must lie in 1 to 32, because a
    // shift by 32 on a 32-bit value is undefined.
    const uint32_t mask = ~uint32_t{0} << (32 - bits);
    return (address & mask) == network;
}

bool IsCarrierGrade(uint32_t address) {
    return InRange(address, 0x64400000, 10);  // 100.64.0.0/10
}

// Failed and Passed are not each other's negation: a check missing from the list is neither, so
// "not passed" also covers checks that never ran.
bool Failed(const Findings& findings, std::string_view check) {
    return std::any_of(findings.checks.begin(), findings.checks.end(),
                       [&](const CheckOutcome& c) { return c.name == check && !c.ok; });
}

bool Passed(const Findings& findings, std::string_view check) {
    return std::any_of(findings.checks.begin(), findings.checks.end(),
                       [&](const CheckOutcome& c) { return c.name == check && c.ok; });
}

// An unread status document counts as no role down, so only the servers' own report can raise
// service-down.
bool AnyRoleDown(const ServerHealth& servers) {
    return servers.statusRead && std::any_of(servers.roles.begin(), servers.roles.end(),
                                             [](const ServerRole& role) { return !role.up; });
}

// Known to be behind a NAT: STUN saw another address, or a mapping behaviour was measured.
bool BehindNat(const NatFindings& nat) {
    // A counted layer number decides alone. For example, layers 0 with an address-dependent
    // mapping means not behind a NAT. Only without a count does a measured mapping imply one.
    if (nat.layers.has_value())
        return *nat.layers > 0;
    return nat.mapping != NatBehaviour::None && nat.mapping != NatBehaviour::Unknown;
}

constexpr Advice kNotConnected{
    "not-connected", "这台电脑没有连上互联网。请检查网线或无线网络，连上后再检测。",
    "This computer is not connected to the internet. Check the cable or the wireless network, "
    "then run the check again."};
constexpr Advice kServiceDown{
    "service-down", "视频服务的服务器暂时有故障，这不是您网络的问题。请稍后再检测。",
    "Part of the video service is down at the moment; this is not a fault of your network. "
    "Run the check again later."};
constexpr Advice kServersBlocked{
    "servers-blocked",
    "能上网，但连不上视频服务的服务器：防火墙、安全软件或网络运营商可能拦截了它们。",
    "The internet works, but the video service's servers cannot be reached: a firewall, "
    "security software or the ISP may be blocking them."};
constexpr Advice kOpen{"open", "其他用户可以直接连到这台电脑，视频客户端可以发挥最好的效果。",
                       "Other peers can connect to this computer directly: the video client "
                       "works at its best."};
constexpr Advice kTurnOnUpnp{
    "turn-on-upnp",
    "请在路由器的设置里打开 UPnP 功能，或者手动把端口转发到这台电脑，让其他用户可以直接连进来。",
    "Turn on UPnP in the router's settings, or forward a port to this computer by hand, so "
    "that other peers can connect in directly."};
constexpr Advice kSecondRouter{
    "second-router",
    "您的路由器外面还有一台路由器，端口映射只到内层路由器为止。请把其中一台设为桥接模式，或在外层路"
    "由器上也转发端口。",
    "Your router sits behind a second router, so port mappings stop at the inner one. Put one "
    "of them in bridge mode, or forward the port on the outer router too."};
constexpr Advice kCarrierGradeNat{
    "carrier-grade-nat",
    "网络运营商在您的路由器外面又做了一层地址转换（运营商级 "
    "NAT），互联网上的用户连不到路由器上映射的端口。可以向运营商申请公网 IP 地址。",
    "Your ISP puts a NAT of its own beyond your router (carrier-grade NAT), so the router's "
    "port mappings do not reach the internet. Ask the ISP for a public IP address."};
constexpr Advice kModerate{
    "moderate",
    "其他用户不能直接连进来，但可以通过“打洞”与这台电脑建立连接，视频客户端一般可以正常工作。",
    "Other peers cannot connect in directly, but can reach this computer by hole punching: the "
    "video client usually works."};
constexpr Advice kStrict{
    "strict",
    "路由器为每个目的地换一个端口，其他用户只能经过中转服务器与您交换数据，视频可能变慢。",
    "The router uses a new port for every destination, so other peers can exchange data with "
    "this computer only through relays, and video may be slower."};
constexpr Advice kUdpBlocked{
    "udp-80-blocked",
    "UDP 80 端口被网络运营商或防火墙封锁，视频客户端连不上 "
    "tracker。请检查防火墙设置，或联系运营商。",
    "UDP port 80 is blocked by the ISP or a firewall, so the video client cannot reach the "
    "tracker. Check the firewall's settings, or ask the ISP."};

}  // namespace

Verdict DecideVerdict(const Findings& findings) {
    // A connected computer is still offline when neither STUN nor the relay answered.
    if (!findings.connected || (!findings.stunReached && !findings.relayReached))
        return Verdict::Offline;
    const Reachability& reach = findings.reachable;
    // Only a proof that succeeded counts, over either protocol; an untried or failed proof falls
    // through to the NAT measurements.
    if (reach.tcp == true || reach.udp == true)
        return Verdict::Open;
    const NatFindings& nat = findings.nat;
    // No NAT, and no filtering or only endpoint-independent filtering, counts as open even without
    // a proof from outside.
    if (nat.mapping == NatBehaviour::None &&
        (nat.filtering == NatBehaviour::None || nat.filtering == NatBehaviour::EndpointIndependent))
        return Verdict::Open;
    // Mapping None with stricter filtering also lands here, as does a mapping shared by all
    // destinations; an Unknown mapping falls through to Strict.
    if (nat.mapping == NatBehaviour::None || nat.mapping == NatBehaviour::EndpointIndependent)
        return Verdict::Moderate;
    // Mapping per destination, or unknown because only the relay answered: only relays are
    // known to work.
    return Verdict::Strict;
}

// Order: service-down first, then the verdict's advice, then udp-80-blocked. Checked case by case,
// the list never holds more than three. Offline gives at most two. Open gives two, since
// udp-80-blocked needs no role down. Moderate or Strict gives at most three, for the same reason.
std::vector<Advice> AdviseOn(const Findings& findings, Verdict verdict) {
    std::vector<Advice> advice;
    const NatFindings& nat = findings.nat;
    if (AnyRoleDown(findings.servers))
        advice.push_back(kServiceDown);
    switch (verdict) {
        case Verdict::Offline:
            // When connected but offline, servers-blocked is given only when service-down is not
            // already in the list.
            if (!findings.connected)
                advice.push_back(kNotConnected);
            else if (advice.empty())
                advice.push_back(kServersBlocked);
            break;
        case Verdict::Open:
            advice.push_back(kOpen);
            break;
        case Verdict::Moderate:
        case Verdict::Strict:
            advice.push_back(verdict == Verdict::Moderate ? kModerate : kStrict);
            // Two or more layers blames the outer NAT: the ISP's when the router's external
            // address is carrier-grade, otherwise a second router. UPnP advice is given only with
            // fewer or uncounted layers, behind a NAT, and when the upnp check did not pass.
            if (nat.layers.has_value() && *nat.layers >= 2)
                advice.push_back(nat.cgnat ? kCarrierGradeNat : kSecondRouter);
            else if (BehindNat(nat) && !Passed(findings, "upnp"))
                advice.push_back(kTurnOnUpnp);
            break;
    }
    // Skipped when a role is down, so that service-down alone stands for a fault on the servers'
    // side.
    if (verdict != Verdict::Offline && Failed(findings, "tracker_udp") &&
        !AnyRoleDown(findings.servers))
        advice.push_back(kUdpBlocked);
    if (advice.size() > 3)
        advice.resize(3);
    return advice;
}

std::string_view VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Offline:
            return "offline";
        case Verdict::Open:
            return "open";
        case Verdict::Moderate:
            return "moderate";
        case Verdict::Strict:
            return "strict";
    }
    // Reached only by a value outside the enumerators.
    return "offline";
}

std::string_view VerdictChineseName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Offline:
            return "无法连接";
        case Verdict::Open:
            return "开放";
        case Verdict::Moderate:
            return "中等";
        case Verdict::Strict:
            return "严格";
    }
    return "无法连接";
}

std::string_view NatBehaviourName(NatBehaviour behaviour) {
    switch (behaviour) {
        case NatBehaviour::None:
            return "none";
        case NatBehaviour::EndpointIndependent:
            return "endpoint-independent";
        case NatBehaviour::AddressDependent:
            return "address-dependent";
        case NatBehaviour::AddressAndPortDependent:
            return "address-and-port-dependent";
        case NatBehaviour::Unknown:
            return "unknown";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

NatLayers CountNatLayers(const std::vector<std::string>& ownAddresses,
                         const std::optional<Endpoint>& mapped,
                         const std::optional<std::string>& upnpExternal) {
    NatLayers result;
    const std::optional<uint32_t> external =
        upnpExternal.has_value() ? ParseDotted(*upnpExternal) : std::nullopt;
    // Judged from the router's external address alone, so it is set even when no mapped address
    // came back.
    result.cgnat = external.has_value() && IsCarrierGrade(*external);
    if (!mapped.has_value())
        return result;
    // Addresses are compared as text. A mapped address that is one of this computer's own means no
    // NAT (0). Otherwise, one equal to the router's external address means the router is the only
    // NAT (1), and any other means something beyond it rewrote it (2). Without a readable external
    // address, `layers` stays empty.
    if (std::find(ownAddresses.begin(), ownAddresses.end(), mapped->address) !=
        ownAddresses.end()) {
        result.layers = 0;
    } else if (external.has_value()) {
        result.layers = *upnpExternal == mapped->address ? 1 : 2;
    }
    return result;
}

}  // namespace diagnosis
