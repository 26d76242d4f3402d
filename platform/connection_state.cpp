#include "platform/connection_state.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

// Asked of the kernel through a socket of the caller's own network namespace (no packet is
// sent). sysfs would do too, but it shows the namespace it was mounted in, and its flags
// never carry IFF_RUNNING.
LinkInfo ReadLinkInfo(int fd, const std::string& name) {
    LinkInfo info;
    ifreq request{};
    if (name.empty() || name.size() >= sizeof request.ifr_name)
        return info;
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        return info;
    // IFF_RUNNING: operational, that is carrier present where the link reports one.
    const bool up = (request.ifr_flags & IFF_UP) != 0 && (request.ifr_flags & IFF_RUNNING) != 0;
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0)
        return info;
    info.up = up;
    info.type = request.ifr_hwaddr.sa_family;  // the link's ARPHRD_* type
    return info;
}

}  // namespace

ConnectionState ReadConnectionState() {
    std::vector<RouteEntry> routes = ReadIPv4Routes();
    std::map<std::string, LinkInfo> links;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    for (const RouteEntry& route : routes) {
        if (route.IsDefault() && links.count(route.interface) == 0) {
            links[route.interface] = ReadLinkInfo(fd, route.interface);
        }
    }
    close(fd);
    return EvaluateConnectionState(routes, links);
}

}  // namespace platform
