/*
 * Builds the SOAP POST that asks a gateway for its external IPv4 address and reads the address
 * from the answer. The request builds the XML body first so its byte count can go into
 * Content-Length, then prepends the HTTP head. The reader checks the status line and finds the
 * element case-insensitively through FindNoCase. It then trims blanks with Trimmed and accepts the
 * value only if IsDottedAddress takes it.
 */
#include "wire/external_address.h"

#include "wire/address_text.h"
#include "wire/text_search.h"

namespace upnp {
namespace {

constexpr std::string_view kAction = "GetExternalIPAddress";
constexpr std::string_view kOpen = "<NewExternalIPAddress>";
constexpr std::string_view kClose = "</NewExternalIPAddress>";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Four decimal numbers of 0..255 joined by dots, nothing else.
bool IsDottedAddress(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    // The `<=` lets the loop start a new part just after a trailing dot, where that empty part
    // then fails.
    while (i <= text.size()) {
        size_t digits = 0;
        unsigned value = 0;
        // The digits < 4 cap stops a run one digit past the limit so the test below rejects it.
        // Leading zeros such as "010" pass.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++digits;
            ++i;
        }
        // "1.2.3" ends with parts 3 and fails, "1.2.3.4.5" fails at its fourth dot, and "1..2"
        // fails on an empty part.
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        ++parts;
        if (i == text.size())
            return parts == 4;
        if (text[i] != '.' || parts == 4)
            return false;
        ++i;
    }
    return false;
}

}  // namespace

std::string BuildExternalAddressRequest(std::string_view gateway, uint16_t port,
                                        std::string_view controlUrl, std::string_view service) {
    std::string xml;
    xml += "<?xml version=\"1.0\"?>\r\n";
    xml +=
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n";
    xml += "<s:Body>\r\n";
    xml += "<u:" + std::string(kAction) + " xmlns:u=\"" + std::string(service) + "\">\r\n";
    xml += "</u:" + std::string(kAction) + ">\r\n";
    xml += "</s:Body>\r\n";
    xml += "</s:Envelope>\r\n";

    std::string http = "POST " + std::string(controlUrl) + " HTTP/1.1\r\n";
    http += "HOST: " + std::string(gateway) + ":" + std::to_string(port) + "\r\n";
    // Counts the body's bytes, its CR LFs included.
    http += "Content-Length: " + std::to_string(xml.size()) + "\r\n";
    http += "CONTENT-TYPE: text/xml;charset=\"utf-8\"\r\n";
    http += "SOAPACTION: \"" + std::string(service) + "#" + std::string(kAction) + "\"\r\n";
    http += "Connection: close\r\n\r\n";
    return http + xml;
}

std::optional<std::string> ReadExternalAddress(std::string_view answer) {
    answer = UpToNul(answer);
    // Without a CR LF the whole answer is taken as the status line.
    const size_t lineEnd = answer.find("\r\n");
    const std::string_view statusLine = answer.substr(0, lineEnd);
    const size_t space = statusLine.find(' ');
    // The status line must start with "HTTP/" in any case and have "200" right after its first
    // space, then end or go on with a space. So "HTTP/1.1 2000" and "HTTP/1.1 201" fail.
    if (FindNoCase(statusLine, "HTTP/") != 0 || space == std::string_view::npos ||
        statusLine.substr(space + 1, 3) != "200" ||
        (statusLine.size() > space + 4 && statusLine[space + 4] != ' '))
        return std::nullopt;
    const size_t open = FindNoCase(answer, kOpen);
    if (open == std::string_view::npos)
        return std::nullopt;
    const size_t start = open + kOpen.size();
    const size_t close = FindNoCase(answer, kClose, start);
    // A second opening tag before the first closing one is rejected.
    if (close == std::string_view::npos || FindNoCase(answer, kOpen, start) < close)
        return std::nullopt;
    const std::string_view value = Trimmed(answer.substr(start, close - start));
    // An empty element fails here, since IsDottedAddress finds no digits.
    if (!IsDottedAddress(value))
        return std::nullopt;
    return std::string(value);
}

}  // namespace upnp
