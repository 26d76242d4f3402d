/*
 * Takes one SSDP search reply off the search socket and carries it through to the mappings. The
 * datagram is parsed and checked against the known default gateways, the gateway's description is
 * fetched over TCP for the service's control URL, and RunMappingSequences then adds and deletes
 * the mappings there. The result is 0 on success, -1 when nothing could be done, and -2 for a
 * reply, description or mapping of no use. Each refusal leaves a note for FailureNotes.
 */
#include <string_view>
#include <vector>

#include "platform/net.h"
#include "platform/tcp_exchange.h"
#include "upnp/upnp.h"
#include "wire/description.h"
#include "wire/http_answer.h"
#include "wire/ssdp_reply.h"

namespace {
constexpr size_t kReplySize = 1024;
constexpr size_t kDescriptionSize = 8192;
}  // namespace

int CUpnp::HandleSearchReply() {
    // A nonzero m_bIdle means no test is running, so nothing is read from the socket.
    if (m_bIdle != 0)
        return -1;
    char buf[kReplySize] = {};
    sockaddr_in addr{};
    ssize_t n = platform::ReceiveFrom(m_sock, buf, sizeof buf, &addr);
    if (n <= 0)
        return -1;
    if (!platform::IsIPv4(addr))
        return -2;

    const std::string sender = platform::AddressText(addr.sin_addr);
    upnp::ParsedReply parsed =
        upnp::ParseSearchReply(std::string_view(buf, static_cast<size_t>(n)));
    if (parsed.error != upnp::ReplyError::None) {
        Note("the search reply from %s is not usable (%s)", sender.c_str(),
             upnp::ReplyErrorName(parsed.error));
        return -2;
    }
    const upnp::SearchReply& reply = parsed.reply;
    // The description and the SOAP requests then both go to this one checked gateway.
    if (const upnp::ReplyError refused =
            upnp::CheckReplySource(reply, addr.sin_addr.s_addr, m_setGateway);
        refused != upnp::ReplyError::None) {
        Note("the search reply from %s was turned away (%s)", sender.c_str(),
             upnp::ReplyErrorName(refused));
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
    // The description comes from the sender's own address, only at the port the reply names, so a
    // reply cannot send the fetch to another host; `device` is a by-value copy, so the caller's
    // address is untouched.
    device = platform::MakeAddress(device.sin_addr, reply.port);
    std::vector<char> recvbuf(kDescriptionSize);
    platform::ExchangeResult r =
        platform::BoundedExchange(device, reply.request, recvbuf.data(), recvbuf.size(),
                                  m_surroundings.exchangeBoundMs, upnp::IsCompleteHttpAnswer);
    const std::string where = platform::EndpointText(device);
    switch (r.status) {
        case platform::ExchangeStatus::NoSocket:
        case platform::ExchangeStatus::ConnectFailed:
            Note("the description at %s could not be fetched: no connection", where.c_str());
            // No connection is -1, like an empty receive; a broken exchange after connecting is
            // -2.
            return -1;
        case platform::ExchangeStatus::SendFailed:
        case platform::ExchangeStatus::ReceiveFailed:
            Note("the description at %s could not be fetched: the exchange failed", where.c_str());
            return -2;
        case platform::ExchangeStatus::Done:
            break;
    }
    std::string_view answer(recvbuf.data(), r.received);
    // A chunk may end inside a tag or the URL: the description is the text the chunks carry.
    const std::string text = upnp::JoinChunks(answer);
    if (const upnp::DescriptionError error = upnp::ParseControlUrl(text, reply.service, ctrlurl);
        error != upnp::DescriptionError::None) {
        Note("the description at %s gives no control URL for %s (%s)", where.c_str(),
             reply.service.c_str(), upnp::DescriptionErrorName(error));
        return -2;
    }
    // The parsed URL is replaced by the target ControlRequestTarget builds from it, the
    // description text and the reply's host and path; the SOAP exchanges go there.
    ctrlurl = upnp::ControlRequestTarget(text, ctrlurl, reply.host, reply.path);
    return 0;
}
