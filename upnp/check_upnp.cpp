#include "check/check_environment.h"
#include "upnp/local_address.h"
#include "upnp/upnp.h"

// The tester asks each gateway for the address of ours that faces it and that address's test
// port; this port goes with the address given to Init, for a gateway the kernel names none for.
CHECK_RESULT CCheckEnvironment::CheckUpnp() {
    uint16_t port = TestPortFor(GetLocalAddress());
    return CUpnp::GetInstance()->TestMapping(port, port) == 0 ? CHECK_UPNP_OK : CHECK_UPNP_FAILED;
}
