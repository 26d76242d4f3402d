/*
 * Finds one key's value in the text of an INI file. ProfileValue takes the text a line at a time
 * with NextLine, trims each line, and tracks whether the latest section header matches. The first
 * matching key inside such a section ends the walk, and reaching the end gives the fallback. A
 * later header with the same name turns matching back on.
 */
#include "platform/ini_reader.h"

#include "platform/ascii.h"

namespace platform {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    return EqualsNoCase(a, b);
}

// Strips a pair only when both ends carry the same quote: 'a' gives a, but "a' stays as it is.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::string_view NextLine(std::string_view& text) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // Without a newline the rest is the last line, and the text becomes empty so the caller's loop
    // ends.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    return line;
}

}  // namespace

std::string ProfileValue(std::string_view file, std::string_view section, std::string_view key,
                         std::string_view fallback) {
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    if (file.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        file.remove_prefix(kUtf8Bom.size());

    bool inSection = false;
    while (!file.empty()) {
        std::string_view line = Trim(NextLine(file));
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            size_t close = line.rfind(']');
            // A header without its ']' names no section we could match.
            inSection = close != std::string_view::npos &&
                        SameName(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection)
            continue;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (SameName(Trim(line.substr(0, equals)), key)) {
            return std::string(Unquote(Trim(line.substr(equals + 1))));
        }
    }
    return std::string(fallback);
}

}  // namespace platform
