#include "upnp/local_address.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace {

// The octets in storage order: the first of the dotted form comes first.
void Octets(uint32_t address, uint8_t (&octets)[4]) {
    std::memcpy(octets, &address, 4);
}

}  // namespace

bool IsPrivateAddress(uint32_t address) {
    uint8_t o[4];
    Octets(address, o);
    if (o[0] == 192 && o[1] == 168)
        return true;
    if (o[0] == 172 && o[1] >= 16 && o[1] <= 31)
        return true;
    if (o[0] == 0 || o[0] == 10 || o[0] == 127)
        return true;
    return o[0] == 169 && o[1] == 254;
}

void FormatDottedAddress(uint32_t address, char* buf) {
    uint8_t o[4];
    Octets(address, o);
    std::snprintf(buf, 16, "%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
}

std::string IntToString(int32_t value) {
    char buf[16] = {};
    std::snprintf(buf, sizeof buf, "%d", value);
    return std::string(buf);
}

uint32_t SelectLocalAddress(const std::vector<uint32_t>& addresses) {
    for (uint32_t address : addresses) {
        if (!IsPrivateAddress(address))
            return address;
    }
    return addresses.empty() ? 0 : addresses.front();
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

uint32_t GetLocalAddress() {
    return SelectLocalAddress(InterfaceAddresses());
}

uint16_t TestPortFor(uint32_t address) {
    constexpr uint16_t kTestPortBase = 19999;
    uint8_t o[4];
    Octets(address, o);
    return static_cast<uint16_t>(kTestPortBase + o[3]);
}
