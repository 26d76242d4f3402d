#include <arpa/inet.h>

#include <string_view>

#include "platform/net.h"
#include "upnp/soap_request.h"
#include "upnp/tcp_exchange.h"
#include "upnp/upnp.h"

namespace {
constexpr size_t kAnswerSize = 2048;
}  // namespace

// Delete any old mapping, add ours, delete it again. The last delete's answer is not looked at.
bool CUpnp::MapProtocol(const char* gateway, const char* protocol, const char* service,
                        uint16_t port, const char* ctrlurl) {
    if (!DeletePortMapping(gateway, protocol, service, port, ctrlurl))
        return false;
    if (!AddPortMapping(gateway, protocol, service, port, ctrlurl))
        return false;
    DeletePortMapping(gateway, protocol, service, port, ctrlurl);
    return true;
}

int CUpnp::RunMappingSequences(const char* gateway, const char* service, uint16_t port,
                               const char* ctrlurl) {
    if (!m_bTcpMapped) {
        if (!MapProtocol(gateway, "TCP", service, port, ctrlurl))
            return -2;
        m_bTcpMapped = true;
    }
    if (m_bUdpMapped)
        return 0;
    if (!MapProtocol(gateway, "UDP", service, port, ctrlurl))
        return -2;
    m_bUdpMapped = true;
    return 0;
}

bool CUpnp::ExchangeMapping(upnp::MappingAction action, const char* gateway, const char* protocol,
                            const char* service, uint16_t port, const char* ctrlurl, bool& ok) {
    ok = false;
    in_addr address{};
    if (inet_pton(AF_INET, gateway, &address) != 1)
        return false;
    const upnp::MappingRequest request{.action = action,
                                       .gateway = gateway,
                                       .port = port,
                                       .controlUrl = ctrlurl,
                                       .service = service,
                                       .protocol = protocol,
                                       .externalPort = m_nExternalPort,
                                       .internalPort = m_nInternalPort,
                                       .internalClient = m_szLocalIp,
                                       .description = m_szDescription};
    char recvbuf[kAnswerSize];
    const upnp::ExchangeResult result = upnp::BoundedExchange(
        platform::MakeAddress(address, port), upnp::BuildMappingRequest(request), recvbuf,
        sizeof recvbuf, m_surroundings.exchangeBoundMs);
    if (!result.Answered())
        return false;
    ok = upnp::AnswerIsOk(std::string_view(recvbuf, result.received));
    return true;
}

bool CUpnp::AddPortMapping(const char* gateway, const char* protocol, const char* service,
                           uint16_t port, const char* ctrlurl) {
    bool ok = false;
    if (!ExchangeMapping(upnp::MappingAction::Add, gateway, protocol, service, port, ctrlurl, ok))
        return false;
    return ok;
}

bool CUpnp::DeletePortMapping(const char* gateway, const char* protocol, const char* service,
                              uint16_t port, const char* ctrlurl) {
    bool ok = false;
    if (!ExchangeMapping(upnp::MappingAction::Delete, gateway, protocol, service, port, ctrlurl,
                         ok)) {
        return false;
    }
    // A gateway answers a delete of a missing mapping with an error; only strict counts it.
    return !m_bStrict || ok;
}
