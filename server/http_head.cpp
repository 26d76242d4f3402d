/*
 * Parses an HTTP/1.0 or 1.1 request head from the bytes received so far. FindHeadEnd finds the
 * blank line, ParseRequestLine splits the method, target and version, and ParseHeaderLines checks
 * each header and derives keepAlive and hasBody. The views in the result point into the caller's
 * bytes, so they stay valid only while that buffer is unchanged. Incomplete means the caller
 * should read more, while Malformed and TooLarge are final.
 */
#include "server/http_head.h"

#include <algorithm>
#include <cctype>

#include "platform/ascii.h"

namespace server {
namespace {

bool IsTokenChar(char c) {
    // A token character is a letter or digit as isalnum sees it, or one of these specials. Casting
    // to unsigned char keeps bytes above 127 valid for isalnum.
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           kSpecials.find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Splits a comma list such as "Keep-Alive, Upgrade", trims spaces and tabs from each item and
// compares without case, so the token "keep-alive" matches the first item.
bool ContainsTokenNoCase(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (platform::EqualsNoCase(item, token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The end of the head (one past its blank line), or npos.
size_t FindHeadEnd(std::string_view bytes) {
    size_t pos = 0;
    while ((pos = bytes.find('\n', pos)) != std::string_view::npos) {
        size_t next = pos + 1;
        // LF LF and LF CR LF both end the head, so mixed endings such as "GET / HTTP/1.1\r\n\n"
        // are accepted.
        if (next < bytes.size() && bytes[next] == '\n')
            return next + 1;
        if (next + 1 < bytes.size() && bytes[next] == '\r' && bytes[next + 1] == '\n') {
            return next + 2;
        }
        pos = next;
    }
    return std::string_view::npos;
}

// Splits off the next line, its CR LF or LF removed.
std::string_view NextLine(std::string_view& rest) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // With no LF left, the whole rest is the line and rest becomes empty.
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

bool ParseRequestLine(std::string_view line, HttpHead& head) {
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos)
        return false;
    size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos)
        return false;
    head.method = line.substr(0, sp1);
    // The target is what lies between the first two spaces. For "GET /a b HTTP/1.1" the version
    // becomes "b HTTP/1.1", which then fails.
    head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!IsToken(head.method) || head.target.empty())
        return false;
    for (char c : head.target) {
        // Space, control characters and DEL are refused in the target, while bytes above 127 pass.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return false;
    }
    if (version == "HTTP/1.1") {
        head.minorVersion = 1;
    } else if (version == "HTTP/1.0") {
        head.minorVersion = 0;
    } else {
        return false;
    }
    return true;
}

bool ParseHeaderLines(std::string_view rest, HttpHead& head) {
    bool close = false;
    bool keepAlive = false;
    // The loop stops at the first empty line, which is the blank line FindHeadEnd placed inside
    // rest.
    for (std::string_view line = NextLine(rest); !line.empty(); line = NextLine(rest)) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            return false;
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        for (char c : value) {
            // Tab is the only control character allowed in a value. A line ending in CR CR LF
            // keeps one CR after NextLine and is refused here.
            if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 0x7f)
                return false;
        }
        if (platform::EqualsNoCase(name, "Connection")) {
            close = close || ContainsTokenNoCase(value, "close");
            keepAlive = keepAlive || ContainsTokenNoCase(value, "keep-alive");
        } else if (platform::EqualsNoCase(name, "Transfer-Encoding")) {
            head.hasBody = true;
        } else if (platform::EqualsNoCase(name, "Content-Length")) {
            std::string_view digits = value;
            while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
                digits.remove_prefix(1);
            }
            while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) {
                digits.remove_suffix(1);
            }
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                               [](char c) { return c >= '0' && c <= '9'; })) {
                return false;
            }
            // An all-zero length such as "000" means no body. The digits are never converted, so a
            // huge length cannot overflow.
            if (digits.find_first_not_of('0') != std::string_view::npos)
                head.hasBody = true;
        }
    }
    // HTTP/1.1 stays open unless close is listed, and HTTP/1.0 stays open only when keep-alive is
    // listed without close. "Connection: close, keep-alive" therefore closes in both versions.
    head.keepAlive = head.minorVersion == 1 ? !close : keepAlive && !close;
    return true;
}

}  // namespace

HttpHead ParseHttpHead(std::string_view bytes, size_t maxHead) {
    HttpHead head;
    size_t end = FindHeadEnd(bytes);
    if (end == std::string_view::npos) {
        // With no blank line yet, holding maxHead bytes already counts as TooLarge, so a reader
        // whose buffer is maxHead long never waits on a full buffer.
        head.status = bytes.size() >= maxHead ? HeadStatus::TooLarge : HeadStatus::Incomplete;
        return head;
    }
    if (end > maxHead) {
        head.status = HeadStatus::TooLarge;
        return head;
    }
    head.length = end;
    std::string_view rest = bytes.substr(0, end);
    std::string_view requestLine = NextLine(rest);
    // ParseHeaderLines runs only after the request line has parsed, because it reads minorVersion.
    bool ok = ParseRequestLine(requestLine, head) && ParseHeaderLines(rest, head);
    head.status = ok ? HeadStatus::Complete : HeadStatus::Malformed;
    return head;
}

}  // namespace server
