#include <cstring>
#include <string_view>

#include "platform/net.h"
#include "platform/tcp_exchange.h"
#include "upnp/upnp.h"
#include "wire/address_text.h"
#include "wire/http_answer.h"
#include "wire/soap_request.h"

namespace {

constexpr size_t kAnswerSize = 2048;
constexpr size_t kStatusLineShown = 80;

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

// What came of a mapping exchange that did not end in "200 OK", in words.
std::string DescribeExchange(const platform::ExchangeResult& result, std::string_view answer,
                             uint32_t boundMs) {
    if (!result.RequestWentOut())
        return "no connection";
    if (!result.Answered()) {
        return result.timedOut ? "no answer within " + std::to_string(boundMs) + " ms"
                               : "the exchange failed";
    }
    return answer.empty() ? "closed without an answer" : "answered \"" + StatusLine(answer) + "\"";
}

}  // namespace

// A computer with a VPN, a container bridge or a second card has addresses the router does not
// see; a mapping names the one the kernel sends from on the way to this gateway.
CUpnp::MappingTarget CUpnp::TargetFor(const char* gateway) const {
    MappingTarget target;
    std::memcpy(target.localIp, m_szLocalIp, sizeof target.localIp);
    target.internalPort = m_nInternalPort;
    target.externalPort = m_nExternalPort;
    in_addr address{};
    if (!platform::ParseIPv4(gateway, &address))
        return target;
    const uint32_t local = m_surroundings.sourceAddressFor(address.s_addr);
    if (local == 0)
        return target;
    FormatDottedAddress(local, target.localIp);
    target.internalPort = TestPortFor(local);
    target.externalPort = target.internalPort;
    return target;
}

// Delete any old mapping, add ours, delete it again. The last delete's answer is not looked at.
// It follows every add that went out: a slow router may apply the add and answer too late, and
// with a lease of 0 that forward would stay open for ever. The add's answer is the outcome.
bool CUpnp::MapProtocol(const MappingTarget& target, const char* gateway, const char* protocol,
                        const char* service, uint16_t port, const char* ctrlurl) {
    if (!DeletePortMapping(target, gateway, protocol, service, port, ctrlurl))
        return false;
    bool sent = false;
    const bool added = AddPortMapping(target, gateway, protocol, service, port, ctrlurl, &sent);
    if (sent)
        DeletePortMapping(target, gateway, protocol, service, port, ctrlurl);
    return added;
}

int CUpnp::RunMappingSequences(const char* gateway, const char* service, uint16_t port,
                               const char* ctrlurl) {
    const MappingTarget target = TargetFor(gateway);
    if (!m_bTcpMapped) {
        if (!MapProtocol(target, gateway, "TCP", service, port, ctrlurl))
            return -2;
        m_bTcpMapped = true;
    }
    if (m_bUdpMapped)
        return 0;
    if (!MapProtocol(target, gateway, "UDP", service, port, ctrlurl))
        return -2;
    m_bUdpMapped = true;
    return 0;
}

bool CUpnp::ExchangeMapping(upnp::MappingAction action, const MappingTarget& target,
                            const char* gateway, const char* protocol, const char* service,
                            uint16_t port, const char* ctrlurl, bool& ok, bool* sent,
                            std::string* outcome) {
    ok = false;
    if (sent != nullptr)
        *sent = false;
    in_addr address{};
    if (!platform::ParseIPv4(gateway, &address))
        return false;
    const upnp::MappingRequest request{.action = action,
                                       .gateway = gateway,
                                       .port = port,
                                       .controlUrl = ctrlurl,
                                       .service = service,
                                       .protocol = protocol,
                                       .externalPort = target.externalPort,
                                       .internalPort = target.internalPort,
                                       .internalClient = target.localIp,
                                       .description = m_szDescription};
    char recvbuf[kAnswerSize];
    const platform::ExchangeResult result = platform::BoundedExchange(
        platform::MakeAddress(address, port), upnp::BuildMappingRequest(request), recvbuf,
        sizeof recvbuf, m_surroundings.exchangeBoundMs, upnp::IsCompleteHttpAnswer);
    if (sent != nullptr)
        *sent = result.RequestWentOut();
    const std::string_view answer(recvbuf, result.Answered() ? result.received : 0);
    ok = result.Answered() && upnp::AnswerIsOk(answer);
    if (!ok && outcome != nullptr)
        *outcome = DescribeExchange(result, answer, m_surroundings.exchangeBoundMs);
    return result.Answered();
}

bool CUpnp::AddPortMapping(const MappingTarget& target, const char* gateway, const char* protocol,
                           const char* service, uint16_t port, const char* ctrlurl, bool* sent) {
    bool ok = false;
    std::string outcome;
    ExchangeMapping(upnp::MappingAction::Add, target, gateway, protocol, service, port, ctrlurl, ok,
                    sent, &outcome);
    if (!ok) {
        Note("AddPortMapping %s %u -> %s:%u at %s:%u: %s", protocol, target.externalPort,
             target.localIp, target.internalPort, gateway, port, outcome.c_str());
    }
    return ok;
}

bool CUpnp::DeletePortMapping(const MappingTarget& target, const char* gateway,
                              const char* protocol, const char* service, uint16_t port,
                              const char* ctrlurl) {
    bool ok = false;
    std::string outcome;
    const bool answered = ExchangeMapping(upnp::MappingAction::Delete, target, gateway, protocol,
                                          service, port, ctrlurl, ok, nullptr, &outcome);
    // A gateway answers a delete of a missing mapping with an error; only strict counts it.
    if (answered && (!m_bStrict || ok))
        return true;
    Note("DeletePortMapping %s %u at %s:%u: %s", protocol, target.externalPort, gateway, port,
         outcome.c_str());
    return false;
}
