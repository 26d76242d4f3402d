#include "platform/connection_state.h"

#include <net/if.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace platform {

ConnectionState EvaluateConnectionState(const std::vector<RouteEntry>& routes,
                                        const std::map<std::string, LinkInfo>& links) {
    const RouteEntry* best = nullptr;
    const LinkInfo* bestLink = nullptr;
    for (const RouteEntry& route : routes) {
        if (!route.IsDefault())
            continue;
        auto link = links.find(route.interface);
        if (link == links.end() || !link->second.up)
            continue;
        if (best == nullptr || route.metric < best->metric) {
            best = &route;
            bestLink = &link->second;
        }
    }
    if (best == nullptr)
        return {};
    return {true, bestLink->type == kLinkTypeEthernet ? 1 : 0};
}

namespace {

// One number from a sysfs attribute; `base` 0 takes the 0x prefix of the flags file.
bool ReadSysfsNumber(const std::string& path, unsigned long& value) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text))
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && end != text.c_str() && *end == '\0';
}

LinkInfo ReadLinkInfo(const std::string& name) {
    LinkInfo info;
    // Names come from the kernel's own table, which never holds a '/'; still, no path games.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return info;
    }
    const std::string dir = "/sys/class/net/" + name + "/";
    unsigned long flags = 0, type = 0;
    if (!ReadSysfsNumber(dir + "flags", flags) || !ReadSysfsNumber(dir + "type", type)) {
        return info;
    }
    info.up = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
    info.type = static_cast<unsigned>(type);
    return info;
}

}  // namespace

ConnectionState ReadConnectionState() {
    std::vector<RouteEntry> routes = ReadIPv4Routes();
    std::map<std::string, LinkInfo> links;
    for (const RouteEntry& route : routes) {
        if (route.IsDefault() && links.count(route.interface) == 0) {
            links[route.interface] = ReadLinkInfo(route.interface);
        }
    }
    return EvaluateConnectionState(routes, links);
}

}  // namespace platform
