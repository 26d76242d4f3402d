#include "wire/http_answer.h"

#include "platform/ascii.h"
#include "wire/text_search.h"

namespace upnp {
namespace {

// The Content-Length value of a header block; false when there is none or it is not a number.
bool ContentLength(std::string_view headers, size_t& length) {
    constexpr std::string_view kName = "\r\nContent-Length:";
    size_t at = FindNoCase(headers, kName);
    if (at == std::string_view::npos)
        return false;
    size_t i = at + kName.size();
    while (i < headers.size() && (headers[i] == ' ' || headers[i] == '\t'))
        ++i;
    size_t digits = 0;
    length = 0;
    while (i < headers.size() && platform::IsAsciiDigit(headers[i])) {
        if (length > 100000000)
            return false;
        length = length * 10 + static_cast<size_t>(headers[i] - '0');
        ++i;
        ++digits;
    }
    return digits > 0;
}

// A head whose Transfer-Encoding names chunked.
bool IsChunked(std::string_view headers) {
    constexpr std::string_view kName = "\r\nTransfer-Encoding:";
    size_t at = FindNoCase(headers, kName);
    if (at == std::string_view::npos)
        return false;
    size_t value = at + kName.size();
    size_t end = headers.find("\r\n", value);
    return FindNoCase(headers.substr(value, end - value), "chunked") != std::string_view::npos;
}

enum class Chunks { Whole, Cut, Unreadable };

// Reads a chunk's size line at `at` (hex digits, then blanks or an extension after ";") and
// moves `at` past its CR LF.
Chunks ChunkSize(std::string_view body, size_t& at, size_t& size) {
    constexpr size_t kLargest = 0xFFFFFFF;  // far beyond any answer we keep
    size_t start = at;
    size = 0;
    for (; at < body.size() && platform::AsciiHexValue(body[at]) >= 0; ++at) {
        if (size > kLargest)
            return Chunks::Unreadable;
        size = size * 16 + static_cast<size_t>(platform::AsciiHexValue(body[at]));
    }
    if (at == body.size())
        return Chunks::Cut;  // the line is still arriving
    if (at == start)
        return Chunks::Unreadable;
    size_t end = body.find("\r\n", at);
    for (size_t i = at; i < body.size() && i < end && body[i] != ';'; ++i) {
        if (body[i] != ' ' && body[i] != '\t' && !(body[i] == '\r' && i + 1 == body.size()))
            return Chunks::Unreadable;
    }
    if (end == std::string_view::npos)
        return Chunks::Cut;
    at = end + 2;
    return Chunks::Whole;
}

// Walks a chunked body to its last chunk and the empty line after the trailers, adding each
// chunk's data to `data` when given. Whole: the body is all there; Cut: it stops early.
Chunks WalkChunks(std::string_view body, std::string* data) {
    size_t at = 0;
    for (;;) {
        size_t size = 0;
        if (Chunks line = ChunkSize(body, at, size); line != Chunks::Whole)
            return line;
        if (size == 0) {
            if (body.substr(at).starts_with("\r\n"))
                return Chunks::Whole;
            return body.find("\r\n\r\n", at) == std::string_view::npos ? Chunks::Cut
                                                                       : Chunks::Whole;
        }
        std::string_view chunk = body.substr(at, size);
        if (data != nullptr)
            data->append(chunk);
        if (chunk.size() < size)
            return Chunks::Cut;
        at += size;
        std::string_view end = body.substr(at, 2);
        if (!std::string_view("\r\n").starts_with(end))
            return Chunks::Unreadable;
        if (end.size() < 2)
            return Chunks::Cut;
        at += 2;
    }
}

}  // namespace

bool IsCompleteHttpAnswer(std::string_view received) {
    size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return false;
    size_t length = 0;
    // The status line's own CR LF starts the search, so the name matches only at a line start.
    if (!ContentLength(received.substr(0, end + 2), length)) {
        return IsChunked(received.substr(0, end + 2)) &&
               WalkChunks(received.substr(end + 4), nullptr) == Chunks::Whole;
    }
    return received.size() - (end + 4) >= length;
}

std::string JoinChunks(std::string_view answer) {
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string_view::npos || !IsChunked(answer.substr(0, end + 2)))
        return std::string(answer);
    std::string joined(answer.substr(0, end + 4));
    if (WalkChunks(answer.substr(end + 4), &joined) == Chunks::Unreadable)
        return std::string(answer);
    return joined;
}

}  // namespace upnp
