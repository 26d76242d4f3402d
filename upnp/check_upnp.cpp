#include <cstring>

#include "check/check_environment.h"
#include "upnp/local_address.h"
#include "upnp/upnp.h"

namespace {
constexpr uint16_t kTestPortBase = 19999;
}

// The test port follows the last octet of our address, so two computers behind one router
// test different ports: 19999 to 20254.
CHECK_RESULT CCheckEnvironment::CheckUpnp() {
    uint32_t local = GetLocalAddress();
    uint8_t octets[4];
    std::memcpy(octets, &local, sizeof octets);
    auto port = static_cast<uint16_t>(kTestPortBase + octets[3]);
    return CUpnp::GetInstance()->TestMapping(port, port) == 0 ? CHECK_UPNP_OK : CHECK_UPNP_FAILED;
}
