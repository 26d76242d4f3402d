// libFuzzer target for the INI reader. The configuration file is local, but any program of the
// user can write it, and the peer id read from it goes onto the wire.
//
// Input: "section\0key\0file". Without two NULs the whole input is the file and the names are
// the ones the client reads (the peer id), so plain INI files are seeds too.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/ini_reader.h"

namespace {

struct Query {
    std::string_view section = "PLIXTERMINAL";
    std::string_view key = "peerid";
    std::string_view file;
};

Query Split(std::string_view input) {
    Query q;
    q.file = input;
    const size_t first = input.find('\0');
    if (first == std::string_view::npos)
        return q;
    const size_t second = input.find('\0', first + 1);
    if (second == std::string_view::npos)
        return q;
    q.section = input.substr(0, first);
    q.key = input.substr(first + 1, second - first - 1);
    q.file = input.substr(second + 1);
    return q;
}

std::string FlipCase(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Query q = Split(std::string_view(reinterpret_cast<const char*>(data), size));
    // Two different fallbacks tell a value found in the file from a missing one.
    const std::string a = platform::ProfileValue(q.file, q.section, q.key, "\x01");
    const std::string b = platform::ProfileValue(q.file, q.section, q.key, "\x02");
    const bool found = a == b;
    if (found) {
        Require(q.file.find(a) != std::string_view::npos, "a value is text of the file");
        Require(a.find('\n') == std::string::npos, "a value is on one line");
    } else {
        Require(a == "\x01" && b == "\x02", "a missing value is the fallback");
    }
    Require(platform::ProfileValue(q.file, FlipCase(q.section), FlipCase(q.key), "\x01") == a,
            "names match without regard to case");
    if (!q.file.starts_with("\xEF\xBB\xBF")) {
        const std::string withBom = "\xEF\xBB\xBF" + std::string(q.file);
        Require(platform::ProfileValue(withBom, q.section, q.key, "\x01") == a,
                "a UTF-8 byte order mark changes nothing");
    }
    return 0;
}
