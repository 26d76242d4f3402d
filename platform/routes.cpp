/*
 * Linux readings of the IPv4 routing state: the route table from /proc/net/route, the local source
 * address the kernel would pick for a destination, and the addresses of active non-loopback
 * interfaces. Each function stands alone and reports failure as an empty result or 0.
 */
#include "platform/routes.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform {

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
    // Connecting a datagram socket fixes its local address from the route, so getsockname then
    // names the source; if either call fails, the result stays 0.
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
        // Interfaces that are down, and loopback ones, are skipped; an interface with several IPv4
        // addresses adds each of them.
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        addresses.push_back(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return addresses;
}

}  // namespace platform
