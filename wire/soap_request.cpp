/*
 * Builds UPnP AddPortMapping and DeletePortMapping SOAP requests from a MappingRequest and reads a
 * gateway's answer. BuildMappingRequest wraps the body from BuildMappingBody in a POST head. That
 * head's Content-Length is the body's size, and its SOAPACTION joins the service type and the
 * action name with '#'. AnswerIsOk and ReadUpnpErrorCode look only at the answer's text up to its
 * first NUL.
 */
#include "wire/soap_request.h"

#include "wire/address_text.h"
#include "wire/text_search.h"

namespace upnp {
namespace {

std::string_view ActionName(MappingAction action) {
    return action == MappingAction::Add ? "AddPortMapping" : "DeletePortMapping";
}

// A Delete carries only the remote host, the external port and the protocol. An Add goes on with
// the internal port and client, the enabled flag, the description and the lease. NewRemoteHost is
// always sent empty.
std::string Arguments(const MappingRequest& r) {
    std::string args;
    args += "<NewRemoteHost></NewRemoteHost>\r\n";
    args += "<NewExternalPort>" + IntToString(r.externalPort) + "</NewExternalPort>\r\n";
    args += "<NewProtocol>";
    args += r.protocol;
    args += "</NewProtocol>\r\n";
    if (r.action == MappingAction::Delete)
        return args;
    args += "<NewInternalPort>" + IntToString(r.internalPort) + "</NewInternalPort>\r\n";
    args += "<NewInternalClient>";
    args += r.internalClient;
    args += "</NewInternalClient>\r\n";
    args += "<NewEnabled>1</NewEnabled>\r\n";
    args += "<NewPortMappingDescription>";
    args += r.description;
    args += "</NewPortMappingDescription>\r\n";
    args += "<NewLeaseDuration>" + std::to_string(r.leaseSeconds) + "</NewLeaseDuration>\r\n";
    return args;
}

}  // namespace

std::string BuildMappingBody(const MappingRequest& r) {
    std::string_view action = ActionName(r.action);
    std::string xml;
    xml += "<?xml version=\"1.0\"?>\r\n";
    xml +=
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n";
    xml += "<s:Body>\r\n";
    xml += "<u:";
    xml += action;
    xml += " xmlns:u=\"";
    xml += r.service;
    xml += "\">\r\n";
    xml += Arguments(r);
    xml += "</u:";
    xml += action;
    xml += ">\r\n";
    xml += "</s:Body>\r\n";
    xml += "</s:Envelope>\r\n\r\n";
    return xml;
}

std::string BuildMappingRequest(const MappingRequest& r) {
    std::string xml = BuildMappingBody(r);
    std::string http;
    http += "POST ";
    http += r.controlUrl;
    http += " HTTP/1.1\r\n";
    http += "HOST: ";
    http += r.gateway;
    http += ":" + std::to_string(r.port) + "\r\n";
    // The length counts every byte of the XML, including the two CR LF pairs that close it.
    http += "Content-Length: " + IntToString(static_cast<int32_t>(xml.size())) + "\r\n";
    http += "CONTENT-TYPE: text/xml;charset=\"utf-8\"\r\n";
    http += "SOAPACTION: \"";
    http += r.service;
    http += "#";
    http += ActionName(r.action);
    http += "\"\r\n\r\n";
    http += xml;
    return http;
}

bool AnswerIsOk(std::string_view answer) {
    return UpToNul(answer).find("200 OK") != std::string_view::npos;
}

std::optional<int> ReadUpnpErrorCode(std::string_view answer) {
    constexpr std::string_view kOpen = "<errorCode>";
    answer = UpToNul(answer);
    size_t at = FindNoCase(answer, kOpen);
    if (at == std::string_view::npos)
        return std::nullopt;
    at += kOpen.size();
    // Blanks after the opening tag are allowed, so "<errorCode> 718 </errorCode>" gives 718.
    while (at < answer.size() && (answer[at] == ' ' || answer[at] == '\t'))
        ++at;
    int code = 0;
    size_t digits = 0;
    // At most four digits are read, which keeps code at 9999 or less. With "<errorCode>12345<",
    // the fifth digit is left at the position and fails the '<' test below, so nothing is
    // returned. A text that ends right after its digits also gives nothing.
    while (at < answer.size() && answer[at] >= '0' && answer[at] <= '9' && digits < 4) {
        code = code * 10 + (answer[at] - '0');
        ++at;
        ++digits;
    }
    while (at < answer.size() && (answer[at] == ' ' || answer[at] == '\t'))
        ++at;
    // The number and blanks only, up to the element's end.
    if (digits == 0 || at == answer.size() || answer[at] != '<')
        return std::nullopt;
    return code;
}

}  // namespace upnp
