/*
 * Pins the exact bytes of the SOAP port-mapping requests the tester sends, together with the two
 * readers of a gateway's answer. WorkedExample fills one request, and its add and delete
 * renderings are compared in full, headers and body. Other tests change single fields of it to
 * check the body-length arithmetic, an empty control URL and the lease value. AnswerIsOk and
 * ReadUpnpErrorCode are fed hand-built HTTP answers that cover their edge cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "wire/soap_request.h"

namespace {

// Each field lands in one spot of the expected text: gateway and port form HOST, controlUrl the
// request line, service the u: namespace and SOAPACTION, and the remaining fields the body
// elements.
upnp::MappingRequest WorkedExample(upnp::MappingAction action) {
    upnp::MappingRequest r;
    r.action = action;
    r.gateway = "192.168.1.1";
    r.port = 5000;
    r.controlUrl = "/ctl/IPConn";
    r.service = "urn:schemas-upnp-org:service:WANIPConnection:1";
    r.protocol = "TCP";
    r.externalPort = 20022;
    r.internalPort = 20022;
    r.internalClient = "192.168.1.23";
    r.description = "PlixNetCheck1.1";
    return r;
}

// Prefix shared by both envelopes; its CRLF line ends count towards the body lengths.
const std::string kEnvelopeHead =
    "<?xml version=\"1.0\"?>\r\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
    "<s:Body>\r\n";

TEST(SoapRequestTest, AddPortMappingByteForByte) {
    const std::string body = kEnvelopeHead +
                             "<u:AddPortMapping "
                             "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n"
                             "<NewRemoteHost></NewRemoteHost>\r\n"
                             "<NewExternalPort>20022</NewExternalPort>\r\n"
                             "<NewProtocol>TCP</NewProtocol>\r\n"
                             "<NewInternalPort>20022</NewInternalPort>\r\n"
                             "<NewInternalClient>192.168.1.23</NewInternalClient>\r\n"
                             "<NewEnabled>1</NewEnabled>\r\n"
                             "<NewPortMappingDescription>PlixNetCheck1.1"
                             "</NewPortMappingDescription>\r\n"
                             "<NewLeaseDuration>0</NewLeaseDuration>\r\n"
                             "</u:AddPortMapping>\r\n"
                             "</s:Body>\r\n"
                             "</s:Envelope>\r\n\r\n";
    // Checking the length first tells a wrong body apart from a wrong Content-Length; the header
    // below must repeat this 627.
    ASSERT_EQ(body.size(), 627u);
    const std::string expected =
        "POST /ctl/IPConn HTTP/1.1\r\n"
        "HOST: 192.168.1.1:5000\r\n"
        "Content-Length: 627\r\n"
        "CONTENT-TYPE: text/xml;charset=\"utf-8\"\r\n"
        "SOAPACTION: \"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"\r\n"
        "\r\n" +
        body;
    // The headers come in this order with these upper-case names, and an empty line separates them
    // from the body.
    EXPECT_EQ(upnp::BuildMappingRequest(WorkedExample(upnp::MappingAction::Add)), expected);
}

TEST(SoapRequestTest, DeletePortMappingByteForByte) {
    const std::string body = kEnvelopeHead +
                             "<u:DeletePortMapping "
                             "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n"
                             "<NewRemoteHost></NewRemoteHost>\r\n"
                             "<NewExternalPort>20022</NewExternalPort>\r\n"
                             "<NewProtocol>TCP</NewProtocol>\r\n"
                             "</u:DeletePortMapping>\r\n"
                             "</s:Body>\r\n"
                             "</s:Envelope>\r\n\r\n";
    // The delete body carries only remote host, external port and protocol, hence 398 bytes
    // against the add's 627.
    ASSERT_EQ(body.size(), 398u);
    const std::string expected =
        "POST /ctl/IPConn HTTP/1.1\r\n"
        "HOST: 192.168.1.1:5000\r\n"
        "Content-Length: 398\r\n"
        "CONTENT-TYPE: text/xml;charset=\"utf-8\"\r\n"
        "SOAPACTION: \"urn:schemas-upnp-org:service:WANIPConnection:1#DeletePortMapping\"\r\n"
        "\r\n" +
        body;
    EXPECT_EQ(upnp::BuildMappingRequest(WorkedExample(upnp::MappingAction::Delete)), expected);
}

TEST(SoapRequestTest, BodyLengthFollowsTheInsertedValues) {
    // Fixed text: 541 bytes for the add, 344 for the delete.
    upnp::MappingRequest add = WorkedExample(upnp::MappingAction::Add);
    add.service = "urn:schemas-upnp-org:service:WANPPPConnection:1";
    add.protocol = "UDP";
    add.externalPort = 19999;
    add.internalPort = 7;
    add.internalClient = "0.0.0.0";
    add.description = "";
    EXPECT_EQ(upnp::BuildMappingBody(add).size(), 541u + 47 + 5 + 3 + 1 + 7 + 0);
    upnp::MappingRequest del = add;
    del.action = upnp::MappingAction::Delete;
    // The delete's 344 fixed bytes take only service, external port and protocol, so the internal
    // port, client and description change nothing.
    EXPECT_EQ(upnp::BuildMappingBody(del).size(), 344u + 47 + 5 + 3);
}

TEST(SoapRequestTest, EmptyControlUrlLeavesTwoSpacesInTheRequestLine) {
    upnp::MappingRequest r = WorkedExample(upnp::MappingAction::Add);
    r.controlUrl = "";
    // The control URL is placed between POST and HTTP/1.1 as given, so an empty one leaves two
    // spaces; rfind at position 0 tests for a prefix.
    EXPECT_EQ(upnp::BuildMappingRequest(r).rfind("POST  HTTP/1.1\r\nHOST: ", 0), 0u);
}

// The rows show that the exact text 200 OK counts anywhere, even in a 500's body. The match is
// case-sensitive, and text after an embedded NUL is not seen; the explicit length keeps the bytes
// past that NUL in the string.
TEST(SoapRequestTest, AnswerCountsWhenItHoldsTheExactOkAnywhere) {
    struct Row {
        const char* name;
        std::string answer;
        bool ok;
    } rows[] = {
        {"StatusLine", "HTTP/1.1 200 OK\r\n\r\n", true},
        {"InBody", "HTTP/1.1 500 Internal Server Error\r\n\r\n<x>200 OK</x>", true},
        {"ServerError", "HTTP/1.1 500 Internal Server Error\r\n\r\n<errorCode>718</errorCode>",
         false},
        {"LowerCase", "HTTP/1.1 200 ok\r\n\r\n", false},
        {"AfterNul", std::string("HTTP/1.1 500 x\r\n\0 200 OK", 25), false},
        {"Empty", "", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(upnp::AnswerIsOk(row.answer), row.ok) << row.name;
}

// The diagnosis's mappings carry a lease; the check run's carry 0 (the bytes above).
TEST(SoapRequestTest, LeaseDurationGoesInTheAdd) {
    upnp::MappingRequest r = WorkedExample(upnp::MappingAction::Add);
    // A nonzero lease replaces the 0 and stays the add's last argument.
    r.leaseSeconds = 600;
    const std::string body = upnp::BuildMappingBody(r);
    EXPECT_NE(body.find("<NewLeaseDuration>600</NewLeaseDuration>\r\n</u:AddPortMapping>"),
              std::string::npos)
        << body;
}

TEST(SoapRequestTest, ReadsTheUpnpErrorCodeOfAFault) {
    const std::string fault =
        "HTTP/1.1 500 Internal Server Error\r\n\r\n<s:Envelope><s:Body><s:Fault><detail>"
        "<UPnPError><errorCode>%s</errorCode></UPnPError></detail></s:Fault></s:Body>"
        "</s:Envelope>";
    // Substitutes the code text for the %s of the fault template.
    auto with = [&](const std::string& code) {
        std::string text = fault;
        return text.replace(text.find("%s"), 2, code);
    };
    // The rows show that a leading or trailing space around the digits is accepted. An empty code,
    // a non-digit, a six-digit code, or an answer without errorCode all give nullopt.
    EXPECT_EQ(upnp::ReadUpnpErrorCode(with("725")), 725);
    EXPECT_EQ(upnp::ReadUpnpErrorCode(with(" 718")), 718);
    EXPECT_EQ(upnp::ReadUpnpErrorCode(with("")), std::nullopt);
    EXPECT_EQ(upnp::ReadUpnpErrorCode(with("725 ")), 725);
    EXPECT_EQ(upnp::ReadUpnpErrorCode(with("72a")), std::nullopt);
    EXPECT_EQ(upnp::ReadUpnpErrorCode(with("123456")), std::nullopt);
    EXPECT_EQ(upnp::ReadUpnpErrorCode("HTTP/1.1 200 OK\r\n\r\n<s:Envelope/>"), std::nullopt);
}

}  // namespace
