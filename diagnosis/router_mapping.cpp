#include "diagnosis/router_mapping.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <string_view>
#include <utility>

#include "platform/error_text.h"
#include "platform/net.h"
#include "platform/tcp_exchange.h"
#include "wire/description.h"
#include "wire/external_address.h"
#include "wire/http_answer.h"
#include "wire/soap_request.h"
#include "wire/ssdp_reply.h"
#include "wire/ssdp_search.h"

namespace diagnosis {
namespace {

using Clock = std::chrono::steady_clock;

// The service types a gateway is searched for, in the order the check run searches them.
constexpr std::string_view kSearchedServices[] = {upnp::kWanPppService, upnp::kWanIpService};
constexpr int kMulticastTtl = 6;
// The searches go out at the start and once more after this long, for a datagram lost.
constexpr uint32_t kSearchAgainMs = 1000;
constexpr size_t kReplySize = 1024;
constexpr size_t kDescriptionSize = 8192;
constexpr size_t kAnswerSize = 4096;
constexpr size_t kStatusLineShown = 80;
constexpr int kPortTaken = 718;            // ConflictInMappingEntry
constexpr int kOnlyPermanentLeases = 725;  // OnlyPermanentLeasesSupported

void Note(std::vector<std::string>& notes, std::string note) {
    if (std::find(notes.begin(), notes.end(), note) == notes.end())
        notes.push_back(std::move(note));
}

// The answer's first line as it may be shown on a terminal: printable ASCII only, cut short.
std::string StatusLine(std::string_view answer) {
    std::string line;
    for (char c : answer.substr(0, answer.find_first_of("\r\n"))) {
        if (line.size() == kStatusLineShown)
            break;
        line += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return line;
}

// One request to the gateway over a fresh connection, and what came back.
struct Exchange {
    platform::ExchangeResult result;
    std::string answer;  // empty unless the gateway answered

    bool Ok() const { return result.Answered() && upnp::AnswerIsOk(answer); }
    // What came of an exchange that did not end in "200 OK", in words.
    std::string Outcome(uint32_t boundMs) const {
        if (!result.RequestWentOut())
            return "no connection";
        if (!result.Answered()) {
            return result.timedOut ? "no answer within " + std::to_string(boundMs) + " ms"
                                   : "the exchange failed";
        }
        return answer.empty() ? "closed without an answer"
                              : "answered \"" + StatusLine(answer) + "\"";
    }
};

Exchange Ask(const sockaddr_in& peer, const std::string& request, size_t capacity,
             uint32_t boundMs) {
    std::vector<char> buffer(capacity);
    Exchange exchange;
    exchange.result = platform::BoundedExchange(peer, request, buffer.data(), buffer.size(),
                                                boundMs, upnp::IsCompleteHttpAnswer);
    if (exchange.result.Answered())
        exchange.answer.assign(buffer.data(), exchange.result.received);
    return exchange;
}

// The gateway a usable search reply and its description lead to.
struct Gateway {
    in_addr address{};
    std::string addressText;
    uint16_t port = 0;         // where its description and control URL are served
    std::string service;       // the search reply's service type
    std::string controlUrl;    // the SOAP requests' target
    std::string localAddress;  // ours, facing it
};

class IgdRouter final : public RouterPorts {
public:
    IgdRouter(Gateway gateway, const RouterSurroundings& surroundings)
        : gateway_(std::move(gateway)),
          boundMs_(surroundings.exchangeBoundMs),
          leaseSeconds_(surroundings.leaseSeconds),
          description_(surroundings.description) {}
    ~IgdRouter() override {
        std::vector<std::string> unread;
        DeleteMappings(unread);
    }
    IgdRouter(const IgdRouter&) = delete;
    IgdRouter& operator=(const IgdRouter&) = delete;

    std::string LocalAddress() const override { return gateway_.localAddress; }

    std::optional<std::string> ExternalAddress(std::vector<std::string>& notes) override {
        const Exchange exchange =
            Ask(Peer(),
                upnp::BuildExternalAddressRequest(gateway_.addressText, gateway_.port,
                                                  gateway_.controlUrl, gateway_.service),
                kAnswerSize, boundMs_);
        std::optional<std::string> external =
            exchange.result.Answered() ? upnp::ReadExternalAddress(exchange.answer) : std::nullopt;
        if (!external.has_value()) {
            Note(notes, "GetExternalIPAddress at " + Where() + ": " +
                            (exchange.Ok() ? std::string("no address in the answer")
                                           : exchange.Outcome(boundMs_)));
        }
        return external;
    }

    MapResult MapPort(uint16_t port, std::vector<std::string>& notes) override {
        MapResult result = Add("TCP", port, notes);
        if (result == MapResult::Mapped)
            result = Add("UDP", port, notes);
        if (result != MapResult::Mapped)
            DeleteWhere([port](const Mapping& m) { return m.port == port; }, notes);
        return result;
    }

    void DeleteMappings(std::vector<std::string>& notes) override {
        DeleteWhere([](const Mapping&) { return true; }, notes);
    }

private:
    struct Mapping {
        std::string protocol;
        uint16_t port = 0;
        bool operator==(const Mapping&) const = default;
    };

    sockaddr_in Peer() const { return platform::MakeAddress(gateway_.address, gateway_.port); }
    std::string Where() const { return gateway_.addressText + ":" + std::to_string(gateway_.port); }

    upnp::MappingRequest Request(upnp::MappingAction action, const std::string& protocol,
                                 uint16_t port, uint32_t lease) const {
        return {.action = action,
                .gateway = gateway_.addressText,
                .port = gateway_.port,
                .controlUrl = gateway_.controlUrl,
                .service = gateway_.service,
                .protocol = protocol,
                .externalPort = port,
                .internalPort = port,
                .internalClient = gateway_.localAddress,
                .description = description_,
                .leaseSeconds = lease};
    }

    // One AddPortMapping. Every add that went out is deleted later unless the router refused
    // it outright: a slow router may apply it and answer too late, or not at all. A refused
    // add is not deleted, since the port may be forwarded to another computer (UPnP error 718)
    // and a delete names only the port.
    MapResult Add(const std::string& protocol, uint16_t port, std::vector<std::string>& notes) {
        uint32_t lease = leaseSeconds_;
        for (;;) {
            const Exchange exchange = Ask(
                Peer(),
                upnp::BuildMappingRequest(Request(upnp::MappingAction::Add, protocol, port, lease)),
                kAnswerSize, boundMs_);
            const bool refused = !exchange.Ok() && !exchange.answer.empty() &&
                                 upnp::IsCompleteHttpAnswer(exchange.answer);
            if (exchange.result.RequestWentOut() && !refused &&
                std::find(added_.begin(), added_.end(), Mapping{protocol, port}) == added_.end())
                added_.push_back({protocol, port});
            if (exchange.Ok())
                return MapResult::Mapped;
            // 0: no UPnP error code in the answer.
            const int code = exchange.result.Answered()
                                 ? upnp::ReadUpnpErrorCode(exchange.answer).value_or(0)
                                 : 0;
            if (code == kOnlyPermanentLeases && lease != 0) {
                lease = 0;
                continue;
            }
            Note(notes, "AddPortMapping " + protocol + " " + std::to_string(port) + " -> " +
                            gateway_.localAddress + ":" + std::to_string(port) + " at " + Where() +
                            ": " + exchange.Outcome(boundMs_));
            return code == kPortTaken ? MapResult::PortTaken : MapResult::Refused;
        }
    }

    // A delete that gets no answer is tried once more; one that still fails is noted, and the
    // lease, when the router took one, ends the mapping.
    template <typename Which>
    void DeleteWhere(Which which, std::vector<std::string>& notes) {
        for (auto it = added_.rbegin(); it != added_.rend(); ++it) {
            if (!which(*it))
                continue;
            const std::string request = upnp::BuildMappingRequest(
                Request(upnp::MappingAction::Delete, it->protocol, it->port, 0));
            Exchange exchange = Ask(Peer(), request, kAnswerSize, boundMs_);
            if (!exchange.result.Answered())
                exchange = Ask(Peer(), request, kAnswerSize, boundMs_);
            if (!exchange.Ok()) {
                Note(notes, "DeletePortMapping " + it->protocol + " " + std::to_string(it->port) +
                                " at " + Where() + ": " + exchange.Outcome(boundMs_));
            }
        }
        added_.erase(std::remove_if(added_.begin(), added_.end(), which), added_.end());
    }

    Gateway gateway_;
    uint32_t boundMs_;
    uint32_t leaseSeconds_;
    std::string description_;
    std::vector<Mapping> added_;  // every add that went out and is not deleted yet, in order
};

// The gateway one search reply leads to, or none (with a note saying why).
std::optional<Gateway> GatewayOf(std::string_view datagram, const sockaddr_in& sender,
                                 const std::set<std::string>& gateways,
                                 const RouterSurroundings& surroundings,
                                 std::vector<std::string>& notes) {
    const std::string from = platform::AddressText(sender.sin_addr);
    const upnp::ParsedReply parsed = upnp::ParseSearchReply(datagram);
    if (parsed.error != upnp::ReplyError::None) {
        Note(notes, "the search reply from " + from + " is not usable (" +
                        upnp::ReplyErrorName(parsed.error) + ")");
        return std::nullopt;
    }
    const upnp::SearchReply& reply = parsed.reply;
    if (const upnp::ReplyError refused =
            upnp::CheckReplySource(reply, sender.sin_addr.s_addr, gateways);
        refused != upnp::ReplyError::None) {
        Note(notes, "the search reply from " + from + " was turned away (" +
                        upnp::ReplyErrorName(refused) + ")");
        return std::nullopt;
    }

    Gateway gateway;
    gateway.address = sender.sin_addr;
    gateway.addressText = reply.address;
    gateway.port = reply.port;
    gateway.service = reply.service;
    const std::string where = reply.host;
    const Exchange description = Ask(platform::MakeAddress(sender.sin_addr, reply.port),
                                     reply.request, kDescriptionSize, surroundings.exchangeBoundMs);
    if (!description.result.Answered()) {
        Note(notes, "the description at " + where + " could not be fetched: " +
                        description.Outcome(surroundings.exchangeBoundMs));
        return std::nullopt;
    }
    // A chunk may end inside a tag or the URL: the description is the text the chunks carry.
    const std::string text = upnp::JoinChunks(description.answer);
    std::string controlUrl;
    const upnp::DescriptionError error = upnp::ParseControlUrl(text, reply.service, controlUrl);
    if (error != upnp::DescriptionError::None || controlUrl.empty()) {
        Note(notes, "the description at " + where + " gives no control URL for " + reply.service +
                        " (" + upnp::DescriptionErrorName(error) + ")");
        return std::nullopt;
    }
    gateway.controlUrl = upnp::ControlRequestTarget(text, controlUrl, reply.host, reply.path);

    const uint32_t local = surroundings.sourceAddressFor(sender.sin_addr.s_addr);
    if (local == 0) {
        Note(notes, "no address of this computer faces the gateway " + from);
        return std::nullopt;
    }
    in_addr localAddress{};
    localAddress.s_addr = local;
    gateway.localAddress = platform::AddressText(localAddress);
    return gateway;
}

// The searches to the group and to each gateway. False, with a note, when one cannot be sent.
bool SendSearches(int fd, const sockaddr_in& group, const std::set<std::string>& gateways,
                  uint16_t gatewayPort, std::vector<std::string>& notes) {
    for (std::string_view service : kSearchedServices) {
        const std::string search = upnp::BuildSearchRequest(service);
        std::vector<sockaddr_in> targets{group};
        for (const std::string& gateway : gateways) {
            in_addr address{};
            if (platform::ParseIPv4(gateway, &address))
                targets.push_back(platform::MakeAddress(address, gatewayPort));
        }
        for (const sockaddr_in& to : targets) {
            if (platform::SendTo(fd, search.data(), search.size(), to) < 0) {
                Note(notes, "sending the search to " + platform::EndpointText(to) +
                                " failed: " + platform::ErrorText(errno));
                return false;
            }
        }
    }
    return true;
}

// The search socket, closed on every way out.
class SearchSocket {
public:
    explicit SearchSocket(int fd) : fd_(fd) {}
    ~SearchSocket() { platform::CloseSocket(fd_); }
    SearchSocket(const SearchSocket&) = delete;
    SearchSocket& operator=(const SearchSocket&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<RouterPorts> FindRouter(const RouterSurroundings& surroundings,
                                        std::vector<std::string>& notes) {
    std::set<std::string> gateways;
    for (const platform::RouteEntry& route : surroundings.readRoutes()) {
        // A default route straight onto a link (PPP, tun) has no gateway to ask.
        if (!route.IsDefault() || route.gateway == 0)
            continue;
        in_addr address{};
        address.s_addr = route.gateway;
        gateways.insert(platform::AddressText(address));
    }
    if (gateways.empty()) {
        Note(notes, "UPnP: no default gateway is known");
        return nullptr;
    }

    in_addr group{};
    if (!platform::ParseIPv4(surroundings.groupAddress, &group)) {
        Note(notes, "UPnP: the search group " + surroundings.groupAddress + " is not an address");
        return nullptr;
    }
    const SearchSocket socket(platform::OpenMulticastSender(kMulticastTtl));
    in_addr own{};
    if (socket.Get() < 0 || (!surroundings.searchAddress.empty() &&
                             (!platform::ParseIPv4(surroundings.searchAddress, &own) ||
                              !platform::BindTo(socket.Get(), own, 0)))) {
        Note(notes, "UPnP: the search socket could not be set up");
        return nullptr;
    }
    const sockaddr_in groupTo = platform::MakeAddress(group, surroundings.groupPort);

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(surroundings.searchWaitMs);
    Clock::time_point searchAgain = start + std::chrono::milliseconds(kSearchAgainMs);
    if (!SendSearches(socket.Get(), groupTo, gateways, surroundings.gatewayPort, notes))
        return nullptr;
    bool searchedAgain = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!searchedAgain && now >= searchAgain) {
            searchedAgain = true;
            if (!SendSearches(socket.Get(), groupTo, gateways, surroundings.gatewayPort, notes))
                return nullptr;
        }
        const Clock::time_point waitUntil =
            searchedAgain ? deadline : std::min(deadline, searchAgain);
        if (!platform::SetReceiveTimeoutUntil(socket.Get(), waitUntil)) {
            if (waitUntil == deadline)
                break;
            continue;
        }
        char datagram[kReplySize];
        sockaddr_in sender{};
        const ssize_t n = platform::ReceiveFrom(socket.Get(), datagram, sizeof datagram, &sender);
        // Nothing within the wait, or an error (Windows reports a gateway's port unreachable
        // on the next receive): wait on for what is left of the time.
        if (n <= 0 || !platform::IsIPv4(sender))
            continue;
        std::optional<Gateway> gateway =
            GatewayOf(std::string_view(datagram, static_cast<size_t>(n)), sender, gateways,
                      surroundings, notes);
        if (gateway.has_value())
            return std::make_unique<IgdRouter>(std::move(*gateway), surroundings);
    }
    Note(notes, "UPnP: no gateway answered the searches within " +
                    std::to_string(surroundings.searchWaitMs) + " ms");
    return nullptr;
}

}  // namespace diagnosis
