/*
 * Bounded text helpers: a case-blind search, a cut at the first NUL, and a check for values that
 * are safe to embed.
 */
#include "wire/text_search.h"

#include "platform/ascii.h"

namespace upnp {

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
    if (needle.size() > text.size())
        return std::string_view::npos;
    // With text 5 and needle 2, only i from 0 to 3 is tried.
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (platform::StartsWithNoCase(text.substr(i), needle))
            return i;
    }
    return std::string_view::npos;
}

std::string_view UpToNul(std::string_view bytes) {
    // With no NUL, find gives npos, so substr keeps the whole view.
    return bytes.substr(0, bytes.find('\0'));
}

bool IsPlainToken(std::string_view value) {
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f)
            return false;
        if (c == '"' || c == '\'' || c == '<' || c == '>')
            return false;
    }
    return true;
}

}  // namespace upnp
