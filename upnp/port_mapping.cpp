#include <arpa/inet.h>

#include <string>
#include <string_view>

#include "platform/net.h"
#include "upnp/soap_request.h"
#include "upnp/tcp_exchange.h"
#include "upnp/upnp.h"

namespace {

constexpr size_t kAnswerSize = 2048;

struct MappingAnswer {
    upnp::ExchangeResult result;
    char recvbuf[kAnswerSize];

    bool Answered() const { return result.Answered(); }
    bool Ok() const { return upnp::AnswerIsOk(std::string_view(recvbuf, result.received)); }
};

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

namespace {

bool Exchange(const upnp::MappingRequest& request, uint32_t boundMs, MappingAnswer& answer) {
    in_addr address{};
    if (inet_pton(AF_INET, std::string(request.gateway).c_str(), &address) != 1)
        return false;
    std::string httpdata = upnp::BuildMappingRequest(request);
    answer.result = upnp::BoundedExchange(platform::MakeAddress(address, request.port), httpdata,
                                          answer.recvbuf, sizeof answer.recvbuf, boundMs);
    return answer.Answered();
}

}  // namespace

bool CUpnp::AddPortMapping(const char* gateway, const char* protocol, const char* service,
                           uint16_t port, const char* ctrlurl) {
    upnp::MappingRequest request{
        upnp::MappingAction::Add, gateway,         port,        ctrlurl,        service, protocol,
        m_nExternalPort,          m_nInternalPort, m_szLocalIp, m_szDescription};
    MappingAnswer answer;
    return Exchange(request, m_surroundings.exchangeBoundMs, answer) && answer.Ok();
}

bool CUpnp::DeletePortMapping(const char* gateway, const char* protocol, const char* service,
                              uint16_t port, const char* ctrlurl) {
    upnp::MappingRequest request{upnp::MappingAction::Delete,
                                 gateway,
                                 port,
                                 ctrlurl,
                                 service,
                                 protocol,
                                 m_nExternalPort,
                                 m_nInternalPort,
                                 m_szLocalIp,
                                 m_szDescription};
    MappingAnswer answer;
    if (!Exchange(request, m_surroundings.exchangeBoundMs, answer))
        return false;
    // A gateway answers a delete of a missing mapping with an error; only strict counts it.
    return !m_bStrict || answer.Ok();
}
