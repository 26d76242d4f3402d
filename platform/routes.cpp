#include "platform/routes.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

bool ParseHex(std::string_view field, uint32_t& value) {
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    return ec == std::errc{} && end == field.data() + field.size();
}

bool ParseDecimal(std::string_view field, uint32_t& value) {
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 10);
    return ec == std::errc{} && end == field.data() + field.size();
}

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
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

std::vector<RouteEntry> ReadIPv4Routes() {
    std::ifstream file("/proc/net/route");
    if (!file)
        return {};
    std::stringstream text;
    text << file.rdbuf();
    return ParseProcNetRoute(text.str());
}

uint32_t SourceAddressFor(uint32_t destination) {
    if (destination == 0)
        return 0;  // connect() would take 0.0.0.0 for this host itself
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1900);  // any port: only the route matters
    to.sin_addr.s_addr = destination;
    sockaddr_in own{};
    socklen_t length = sizeof own;
    uint32_t source = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0) {
        source = own.sin_addr.s_addr;
    }
    close(fd);
    return source;
}

std::vector<uint32_t> InterfaceAddresses() {
    std::vector<uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        addresses.push_back(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return addresses;
}

}  // namespace platform
