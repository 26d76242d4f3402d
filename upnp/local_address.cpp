/*
 * Chooses which IPv4 address of this computer the UPnP test names, preferring the first one
 * outside the private, loopback, link-local and 0/8 ranges, and derives each address's test port
 * from its last octet.
 */
#include "upnp/local_address.h"

#include <cstring>

#include "platform/routes.h"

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

uint32_t SelectLocalAddress(const std::vector<uint32_t>& addresses) {
    for (uint32_t address : addresses) {
        if (!IsPrivateAddress(address))
            return address;
    }
    return addresses.empty() ? 0 : addresses.front();
}

uint32_t GetLocalAddress() {
    return SelectLocalAddress(platform::InterfaceAddresses());
}

uint16_t TestPortFor(uint32_t address) {
    constexpr uint16_t kTestPortBase = 19999;
    uint8_t o[4];
    Octets(address, o);
    return static_cast<uint16_t>(kTestPortBase + o[3]);
}
