/*
 * Tests the UPnP external-address exchange: the SOAP POST that asks a router's WANIPConnection
 * service for GetExternalIPAddress, and the reader that takes an answer and gives back a dotted
 * IPv4 address or nothing. The request is checked by its request line, Host, SOAPACTION and a
 * Content-Length measured against the body the builder produced. The reader is checked on one
 * table of answers, each paired with the address it must yield or with std::nullopt.
 */
#include "wire/external_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a whole HTTP answer: the given status line, a Content-Type header, a blank line and a
// SOAP envelope whose response element holds the given text, so each case below differs only in
// the status or in that text.
std::string Answer(const std::string& status, const std::string& element) {
    return status +
           "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n\r\n"
           "<?xml version=\"1.0\"?>\r\n<s:Envelope><s:Body>"
           "<u:GetExternalIPAddressResponse "
           "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" +
           element + "</u:GetExternalIPAddressResponse></s:Body></s:Envelope>\r\n";
}

TEST(ExternalAddress, TheRequestNamesTheActionOfTheService) {
    const std::string request = upnp::BuildExternalAddressRequest(
        "192.168.77.1", 5000, "/ctl/IPConn", "urn:schemas-upnp-org:service:WANIPConnection:1");
    // rfind with position 0 finds only a match at the very start, so this checks that the request
    // begins with its request line and a Host header of address and port joined by a colon.
    EXPECT_EQ(request.rfind("POST /ctl/IPConn HTTP/1.1\r\nHOST: 192.168.77.1:5000\r\n", 0), 0u);
    EXPECT_NE(request.find("SOAPACTION: \"urn:schemas-upnp-org:service:WANIPConnection:1"
                           "#GetExternalIPAddress\"\r\n"),
              std::string::npos);
    // The body starts after the first blank line, so the Content-Length is checked against the
    // real number of body bytes rather than a fixed number.
    const size_t body = request.find("\r\n\r\n") + 4;
    EXPECT_NE(request.find("Content-Length: " + std::to_string(request.size() - body) + "\r\n"),
              std::string::npos);
}

// An address is read only from a status code of exactly 200 and an element that appears once, is
// closed and holds four dotted decimal parts of at most 255, with no markup inside; the element's
// name matches in any case and blanks around the address are dropped.
TEST(ExternalAddress, IsReadOnlyFromAnAnswerThatHoldsOne) {
    const struct {
        const char* what;
        std::string answer;
        std::optional<std::string> address;
    } cases[] = {
        {"a router's answer",
         Answer("HTTP/1.1 200 OK", "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>"),
         "203.0.113.7"},
        {"blanks around it, another case",
         Answer("HTTP/1.0 200 OK",
                "<newexternalipaddress>\r\n 100.64.3.9 \r\n</NEWEXTERNALIPADDRESS>"),
         "100.64.3.9"},
        {"no reason phrase",
         Answer("HTTP/1.1 200", "<NewExternalIPAddress>10.0.0.2</NewExternalIPAddress>"),
         "10.0.0.2"},
        {"not connected yet: empty",
         Answer("HTTP/1.1 200 OK", "<NewExternalIPAddress></NewExternalIPAddress>"), std::nullopt},
        {"an error answer",
         Answer("HTTP/1.1 500 Internal Server Error",
                "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>"),
         std::nullopt},
        {"a code that only starts with 200",
         Answer("HTTP/1.1 2000 OK", "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>"),
         std::nullopt},
        {"no element", Answer("HTTP/1.1 200 OK", ""), std::nullopt},
        {"never closed", Answer("HTTP/1.1 200 OK", "<NewExternalIPAddress>203.0.113.7"),
         std::nullopt},
        {"a second opening inside",
         Answer(
             "HTTP/1.1 200 OK",
             "<NewExternalIPAddress>1.2.3.4<NewExternalIPAddress>5.6.7.8</NewExternalIPAddress>"),
         std::nullopt},
        {"a name",
         Answer("HTTP/1.1 200 OK", "<NewExternalIPAddress>router.example</NewExternalIPAddress>"),
         std::nullopt},
        {"an octet too large",
         Answer("HTTP/1.1 200 OK", "<NewExternalIPAddress>203.0.113.256</NewExternalIPAddress>"),
         std::nullopt},
        {"three parts",
         Answer("HTTP/1.1 200 OK", "<NewExternalIPAddress>203.0.113</NewExternalIPAddress>"),
         std::nullopt},
        {"five parts",
         Answer("HTTP/1.1 200 OK", "<NewExternalIPAddress>1.2.3.4.5</NewExternalIPAddress>"),
         std::nullopt},
        {"markup in it",
         Answer("HTTP/1.1 200 OK", "<NewExternalIPAddress>1.2.3.4<b/></NewExternalIPAddress>"),
         std::nullopt},
        {"not HTTP", "SSDP 200 OK\r\n\r\n<NewExternalIPAddress>1.2.3.4</NewExternalIPAddress>",
         std::nullopt},
        {"a NUL before the element",
         std::string("HTTP/1.1 200 OK\r\n\r\n") + '\0' +
             "<NewExternalIPAddress>1.2.3.4</NewExternalIPAddress>",
         std::nullopt},
    };
    // An std::optional compares equal to std::nullopt only when empty, so refused cases must
    // return no value at all, not an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(upnp::ReadExternalAddress(c.answer), c.address) << c.what;
}

}  // namespace
