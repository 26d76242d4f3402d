/*
 * Parses the text of /proc/net/route into RouteEntry values. The first line is skipped as the
 * header, and each other line is split on blanks. Fields 1, 2, 3 and 7 are read as hexadecimal and
 * field 6 as decimal. A line with fewer than eight fields, or with any field that does not parse
 * whole, is dropped without failing the rest.
 */
#include "platform/routes.h"

#include <charconv>

namespace platform {
namespace {

bool ParseHex(std::string_view field, uint32_t& value) {
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    // Requiring end to reach the field's end rejects partial numbers such as 0A1G, and from_chars
    // rejects values wider than 32 bits.
    return ec == std::errc{} && end == field.data() + field.size();
}

bool ParseDecimal(std::string_view field, uint32_t& value) {
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 10);
    return ec == std::errc{} && end == field.data() + field.size();
}

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    // Runs of blanks count as one separator, and leading or trailing blanks produce no empty
    // field.
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

}  // namespace

std::vector<RouteEntry> ParseProcNetRoute(std::string_view text) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    std::vector<RouteEntry> routes;
    bool header = true;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (header) {
            header = false;
            continue;
        }
        auto f = SplitFields(line);
        if (f.size() < 8)
            continue;
        RouteEntry r;
        r.interface = std::string(f[0]);
        uint32_t flags = 0;
        if (!ParseHex(f[1], r.destination) || !ParseHex(f[2], r.gateway) ||
            !ParseHex(f[3], flags) || !ParseDecimal(f[6], r.metric) || !ParseHex(f[7], r.mask)) {
            continue;
        }
        r.flags = flags;
        routes.push_back(std::move(r));
    }
    return routes;
}

}  // namespace platform
