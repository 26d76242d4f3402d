#include <sys/socket.h>

#include <string_view>
#include <vector>

#include "upnp/description.h"
#include "upnp/ssdp_reply.h"
#include "upnp/tcp_exchange.h"
#include "upnp/upnp.h"

namespace {
constexpr size_t kReplySize = 1024;
constexpr size_t kDescriptionSize = 8192;
}  // namespace

int CUpnp::HandleSearchReply() {
    if (m_bIdle != 0)
        return -1;
    char buf[kReplySize] = {};
    sockaddr_in addr{};
    socklen_t addrlen = sizeof addr;
    ssize_t n = recvfrom(m_sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&addr), &addrlen);
    if (n <= 0)
        return -1;
    if (addr.sin_family != AF_INET)
        return -2;

    upnp::ParsedReply parsed =
        upnp::ParseSearchReply(std::string_view(buf, static_cast<size_t>(n)));
    if (parsed.error != upnp::ReplyError::None)
        return -2;
    const upnp::SearchReply& reply = parsed.reply;
    // The description and the SOAP requests then both go to this one checked gateway.
    if (upnp::CheckReplySource(reply, addr.sin_addr.s_addr, m_setGateway) !=
        upnp::ReplyError::None) {
        return -2;
    }

    std::string ctrlurl;
    if (int fetched = FetchControlUrl(reply, addr, ctrlurl); fetched != 0)
        return fetched;
    return RunMappingSequences(reply.address.c_str(), reply.service.c_str(), reply.port,
                               ctrlurl.c_str());
}

int CUpnp::FetchControlUrl(const upnp::SearchReply& reply, sockaddr_in device,
                           std::string& ctrlurl) {
    device.sin_port = htons(reply.port);
    std::vector<char> recvbuf(kDescriptionSize);
    upnp::ExchangeResult r = upnp::BoundedExchange(device, reply.request, recvbuf.data(),
                                                   recvbuf.size(), m_surroundings.exchangeBoundMs);
    switch (r.status) {
        case upnp::ExchangeStatus::NoSocket:
        case upnp::ExchangeStatus::ConnectFailed:
            return -1;
        case upnp::ExchangeStatus::SendFailed:
        case upnp::ExchangeStatus::ReceiveFailed:
            return -2;
        case upnp::ExchangeStatus::Done:
            break;
    }
    std::string_view answer(recvbuf.data(), r.received);
    if (upnp::ParseControlUrl(answer, reply.service, ctrlurl) != upnp::DescriptionError::None) {
        return -2;
    }
    return 0;
}
