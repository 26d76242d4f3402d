#include "platform/http_get.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/ascii.h"
#include "platform/net.h"

namespace platform {
namespace {

constexpr uint16_t kDefaultProxyPort = 1080;

// "%41" becomes 'A'. A '%' without two hex digits after it is kept as it is, so "%4g" and a
// trailing "%" pass through unchanged.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && AsciiHexValue(text[i + 1]) >= 0 &&
            AsciiHexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(AsciiHexValue(text[i + 1]) * 16 + AsciiHexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Bytes that would end or split a request line or header, or be no URL at all.
bool HasSpaceOrControl(std::string_view text) {
    // Every byte up to and including the space, and DEL, is refused; bytes above 0x7f pass because
    // each byte is read unsigned.
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f)
            return true;
    }
    return false;
}

// A decimal number of 1 to `mostDigits` digits and nothing else, from 0 to `largest`.
bool ParseDecimal(std::string_view digits, size_t mostDigits, unsigned largest, unsigned* value) {
    // The digit count is checked before the value, so leading zeros count: "00080" passes as a
    // port of five digits, while "000080" fails.
    if (digits.empty() || digits.size() > mostDigits)
        return false;
    unsigned parsed = 0;
    for (char c : digits) {
        if (!IsAsciiDigit(c))
            return false;
        parsed = parsed * 10 + static_cast<unsigned>(c - '0');
    }
    if (parsed > largest)
        return false;
    *value = parsed;
    return true;
}

bool ParsePort(std::string_view digits, uint16_t* port) {
    unsigned value = 0;
    // Zero is within ParseDecimal's range, so it is refused here; "65536" fails on the limit.
    if (!ParseDecimal(digits, 5, 65535, &value) || value == 0)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// The part after "scheme://": [user[:password]@]host[:port] then the path, query and fragment.
bool ParseAuthorityAndTarget(std::string_view rest, uint16_t defaultPort, HttpUrl* url,
                             std::string* error) {
    // The authority ends at the first '/', '?' or '#', and the fragment is dropped: "h:81?q#f"
    // gives authority "h:81" and target "?q", which becomes "/?q" below.
    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? "" : rest.substr(end);
    target = target.substr(0, target.find('#'));

    HttpUrl parsed;
    // The last '@' splits off the userinfo, so "a@b@host" gives the user "a@b" and the host
    // "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        // The first colon splits the user from the password, so a password may itself hold colons.
        const size_t colon = userinfo.find(':');
        parsed.user = PercentDecoded(userinfo.substr(0, colon));
        if (colon != std::string_view::npos)
            parsed.password = PercentDecoded(userinfo.substr(colon + 1));
        parsed.hasUser = true;
        authority.remove_prefix(at + 1);
    }
    // Checked before the port split, since a literal's colons would otherwise be read as a port.
    if (!authority.empty() && authority.front() == '[') {
        *error = "IPv6 addresses are not supported";
        return false;
    }
    // "host:" with nothing after the colon fails as a bad port, because an empty string is no
    // number.
    const size_t colon = authority.find(':');
    parsed.host = std::string(authority.substr(0, colon));
    parsed.port = defaultPort;
    if (colon != std::string_view::npos && !ParsePort(authority.substr(colon + 1), &parsed.port)) {
        *error = "the port is not a number from 1 to 65535";
        return false;
    }
    if (parsed.host.empty()) {
        *error = "there is no host";
        return false;
    }
    // A target that does not start with '/' gets one, so "" becomes "/" and "?q" becomes "/?q".
    parsed.target =
        target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
    *url = std::move(parsed);
    return true;
}

bool ParseIPv4Host(std::string_view text, uint32_t* address) {
    in_addr parsed{};
    if (!ParseIPv4(std::string(text), &parsed))
        return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

// One no_proxy entry against the host: a name suffix on a label boundary, or an address range.
bool EntryExempts(std::string_view entry, std::string_view host) {
    // Dots are trimmed from both ends of the entry and from the end of the host, so ".example.com"
    // matches as "example.com" does, and an entry made only of dots matches nothing.
    while (!entry.empty() && entry.front() == '.')
        entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == '.')
        entry.remove_suffix(1);
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (entry.empty())
        return false;

    uint32_t hostAddress = 0;
    // A host that reads as an address is matched only against address entries; a name entry never
    // exempts it.
    if (ParseIPv4Host(host, &hostAddress)) {
        const size_t slash = entry.find('/');
        uint32_t network = 0;
        if (!ParseIPv4Host(entry.substr(0, slash), &network))
            return false;
        unsigned bits = 32;
        // With no "/bits", bits stays 32 and the entry matches that one address; bits above 32, or
        // more than two digits, reject the entry.
        if (slash != std::string_view::npos && !ParseDecimal(entry.substr(slash + 1), 2, 32, &bits))
            return false;
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        return (hostAddress & mask) == (network & mask);
    }
    if (EqualsNoCase(host, entry))
        return true;
    return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
           EqualsNoCase(host.substr(host.size() - entry.size()), entry);
}

// Standard Base64 with '=' padding, three bytes to four characters; "ab" gives "YWI=".
std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::string HostField(const HttpUrl& url) {
    return url.port == 80 ? url.host : url.host + ":" + std::to_string(url.port);
}

// The first variable that is set wins, even when it is empty. An empty http_proxy therefore ends
// the search, and ProxyFor then uses no proxy instead of all_proxy.
const char* FirstSet(const EnvironmentReader& environment,
                     std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const char* value = environment(name))
            return value;
    }
    return nullptr;
}

constexpr size_t kMaxHeadSize = 8192;
// A chunk's size line, extensions included: a few dozen bytes in practice.
constexpr size_t kMaxChunkLine = 64;

// Only spaces and tabs are trimmed.
std::string_view TrimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The body of a chunked answer as far as its chunks have come. Whole once the last chunk and
// the trailer's empty line are in.
HttpAnswerState JoinChunkedBody(std::string_view rest, size_t maxBody, std::string* body) {
    // The body is rebuilt from the start on each call, since the caller passes the whole received
    // prefix again.
    body->clear();
    for (;;) {
        const size_t lineEnd = rest.find("\r\n");
        // Without a line end, more than 64 bytes cannot become a size line, so the answer is
        // Malformed rather than waiting.
        if (lineEnd == std::string_view::npos)
            return rest.size() > kMaxChunkLine ? HttpAnswerState::Malformed
                                               : HttpAnswerState::Incomplete;
        if (lineEnd > kMaxChunkLine)
            return HttpAnswerState::Malformed;
        // The size ends at ';' (an extension) or at the line's '\r', with blanks trimmed; at most
        // 8 hex digits are read, so "1a" gives 26.
        const std::string_view sizeText = TrimmedBlanks(rest.substr(0, rest.find_first_of(";\r")));
        if (sizeText.empty() || sizeText.size() > 8)
            return HttpAnswerState::Malformed;
        size_t size = 0;
        for (char c : sizeText) {
            const int digit = AsciiHexValue(c);
            if (digit < 0)
                return HttpAnswerState::Malformed;
            size = size * 16 + static_cast<size_t>(digit);
        }
        rest.remove_prefix(lineEnd + 2);
        // A zero size ends the chunks; the trailer's header lines are skipped until an empty one.
        if (size == 0) {
            // The trailer: header lines up to an empty one.
            for (;;) {
                const size_t end = rest.find("\r\n");
                if (end == std::string_view::npos)
                    return HttpAnswerState::Incomplete;
                if (end == 0)
                    return HttpAnswerState::Whole;
                rest.remove_prefix(end + 2);
            }
        }
        // Each chunk is checked before it is added, so the body never exceeds maxBody. For that
        // reason the subtraction cannot wrap: with 4000 bytes held and a limit of 4096, a chunk of
        // 0x100 exceeds the 96 bytes left and gives TooLarge.
        if (size > maxBody - body->size())
            return HttpAnswerState::TooLarge;
        // A chunk whose data or closing CRLF has not all come yet adds what it has, and the answer
        // stays Incomplete.
        if (rest.size() < size + 2) {
            body->append(rest.substr(0, std::min(size, rest.size())));
            return HttpAnswerState::Incomplete;
        }
        // A chunk's data must be followed by CRLF, or its size line lied.
        if (rest.substr(size, 2) != "\r\n")
            return HttpAnswerState::Malformed;
        body->append(rest.substr(0, size));
        rest.remove_prefix(size + 2);
    }
}

}  // namespace

bool ParseHttpUrl(std::string_view text, HttpUrl* url, std::string* error) {
    if (HasSpaceOrControl(text)) {
        *error = "the URL has a space or a control character";
        return false;
    }
    if (!StartsWithNoCase(text, "http://")) {
        *error = "only http:// URLs can be opened";
        return false;
    }
    return ParseAuthorityAndTarget(text.substr(7), 80, url, error);
}

bool ParseProxy(std::string_view text, HttpUrl* proxy, std::string* error) {
    if (HasSpaceOrControl(text)) {
        *error = "the proxy's address has a space or a control character";
        return false;
    }
    // Without "://" the whole text is the authority, so "proxy:3128" gives port 3128 and "proxy"
    // gives 1080.
    if (const size_t scheme = text.find("://"); scheme != std::string_view::npos) {
        if (!EqualsNoCase(text.substr(0, scheme), "http")) {
            *error = "the proxy scheme " + std::string(text.substr(0, scheme)) +
                     ":// is not supported, only http://";
            return false;
        }
        text.remove_prefix(scheme + 3);
    }
    if (!ParseAuthorityAndTarget(text, kDefaultProxyPort, proxy, error)) {
        *error = "the proxy's address: " + *error;
        return false;
    }
    // Any path in the proxy's address is dropped.
    proxy->target = "/";
    return true;
}

bool NoProxyExempts(std::string_view list, std::string_view host) {
    const size_t first = list.find_first_not_of(" \t");
    const size_t last = list.find_last_not_of(" \t");
    // "*" counts only when it is the whole list once blanks are trimmed.
    if (first != std::string_view::npos && list.substr(first, last - first + 1) == "*")
        return true;
    size_t start = 0;
    while (start < list.size()) {
        // Entries are split on commas, spaces and tabs; an empty entry between two separators
        // exempts nothing.
        const size_t end = list.find_first_of(", \t", start);
        const std::string_view entry = list.substr(start, end - start);
        if (EntryExempts(entry, host))
            return true;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return false;
}

bool ProxyFor(const HttpUrl& url, const EnvironmentReader& environment,
              std::optional<HttpUrl>* proxy, std::string* error) {
    proxy->reset();
    // no_proxy is read only once a proxy is named, and the proxy's address is parsed only for a
    // host that is not exempt. So an exempt host goes direct even when the named proxy would not
    // parse.
    const char* named = FirstSet(environment, {"http_proxy", "all_proxy", "ALL_PROXY"});
    if (named == nullptr || *named == '\0')
        return true;
    if (const char* exempt = FirstSet(environment, {"no_proxy", "NO_PROXY"});
        exempt != nullptr && NoProxyExempts(exempt, url.host)) {
        return true;
    }
    HttpUrl parsed;
    if (!ParseProxy(named, &parsed, error))
        return false;
    *proxy = std::move(parsed);
    return true;
}

std::string HttpGetRequest(const HttpUrl& url, const HttpUrl* proxy, std::string_view userAgent) {
    std::string head = "GET ";
    if (proxy != nullptr)
        head += "http://" + HostField(url);
    head += url.target + " HTTP/1.1\r\nHost: " + HostField(url) + "\r\n";
    if (proxy != nullptr && proxy->hasUser)
        head +=
            "Proxy-Authorization: Basic " + Base64(proxy->user + ":" + proxy->password) + "\r\n";
    head += "User-Agent: ";
    head += userAgent;
    // "Connection: close" asks the peer to end the connection after its answer, which is how a
    // body without a length is known to be whole.
    head +=
        "\r\nAccept: */*\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
        "Connection: close\r\n\r\n";
    return head;
}

bool StartsWithStatusLine(std::string_view received) {
    // "HTTP/1.1 404" takes i from 6 to 8 past ".1" and then needs 12 bytes. "HTTP/2 200" keeps i
    // at 6 and needs 10. Either way the version is followed by a space and three digits.
    if (!StartsWithNoCase(received, "HTTP/") || received.size() < 6 || !IsAsciiDigit(received[5]))
        return false;
    size_t i = 6;
    if (i + 1 < received.size() && received[i] == '.' && IsAsciiDigit(received[i + 1]))
        i += 2;
    return received.size() >= i + 4 && received[i] == ' ' && IsAsciiDigit(received[i + 1]) &&
           IsAsciiDigit(received[i + 2]) && IsAsciiDigit(received[i + 3]);
}

HttpAnswerState ReadHttpAnswer(std::string_view received, bool closed, size_t maxBody,
                               HttpAnswer* answer) {
    const size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
        // With no head end yet, the answer is Malformed once it passes 8192 bytes, or once 12
        // bytes have come that do not start a status line. Other answers wait.
        if (received.size() > kMaxHeadSize ||
            (received.size() >= 12 && !StartsWithStatusLine(received)))
            return HttpAnswerState::Malformed;
        return HttpAnswerState::Incomplete;
    }
    if (headEnd > kMaxHeadSize || !StartsWithStatusLine(received))
        return HttpAnswerState::Malformed;
    const std::string_view head = received.substr(0, headEnd);
    const size_t space = head.find(' ');
    // The status is the three digits after the first space, which StartsWithStatusLine has already
    // checked; "HTTP/1.1 404 Not Found" gives 404.
    answer->status =
        (head[space + 1] - '0') * 100 + (head[space + 2] - '0') * 10 + (head[space + 3] - '0');
    answer->body.clear();
    if (answer->status < 100)
        return HttpAnswerState::Malformed;

    std::optional<size_t> contentLength;
    bool chunked = false;
    // Header lines start after the status line's CRLF. The last one has no CRLF in `head`, so its
    // end and the next start are npos, and the loop ends there.
    size_t lineStart = head.find("\r\n");
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        const size_t lineEnd = head.find("\r\n", lineStart);
        const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = TrimmedBlanks(line.substr(colon + 1));
        if (EqualsNoCase(name, "Content-Length")) {
            unsigned length = 0;
            // Up to 9 digits are read. Repeated Content-Length headers must agree: 5 and 5 pass, 5
            // and 6 make the answer Malformed.
            if (!ParseDecimal(value, 9, 999999999, &length) ||
                (contentLength.has_value() && *contentLength != length))
                return HttpAnswerState::Malformed;
            contentLength = length;
        } else if (EqualsNoCase(name, "Transfer-Encoding")) {
            // Only the last coding counts, so "gzip, chunked" is chunked. With no comma, npos + 1
            // wraps to 0 and the whole value is read.
            const std::string_view last = TrimmedBlanks(value.substr(value.rfind(',') + 1));
            chunked = EqualsNoCase(last, "chunked");
        }
    }

    const std::string_view rest = received.substr(headEnd + 4);
    // No body after these, whatever the head says.
    if (answer->status == 204 || answer->status == 304 || answer->status < 200)
        return HttpAnswerState::Whole;
    // Chunked framing takes precedence over any Content-Length.
    if (chunked)
        return JoinChunkedBody(rest, maxBody, &answer->body);
    if (contentLength.has_value()) {
        // A declared length over the limit is refused before its body has come.
        if (*contentLength > maxBody)
            return HttpAnswerState::TooLarge;
        if (rest.size() < *contentLength)
            return HttpAnswerState::Incomplete;
        answer->body = std::string(rest.substr(0, *contentLength));
        return HttpAnswerState::Whole;
    }
    // With neither framing, the body runs to the close and stays Incomplete until `closed`.
    if (rest.size() > maxBody)
        return HttpAnswerState::TooLarge;
    answer->body = std::string(rest);
    return closed ? HttpAnswerState::Whole : HttpAnswerState::Incomplete;
}

}  // namespace platform
