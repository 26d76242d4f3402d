#include "check/upnp_tester.h"

#include "upnp/local_address.h"
#include "upnp/upnp.h"

namespace {
constexpr const char* kMappingDescription = "PlixNetCheck1.1";
}

void PrepareUpnpTester(const CheckContext& context) {
    // A tester that fails to initialise shows up later as a failed UPnP check.
    CUpnp::GetInstance()->Init(GetLocalAddress(), kMappingDescription, false, context.upnp);
}

void ReleaseUpnpTester() {
    CUpnp::GetInstance()->Reset();
    CUpnp::ReleaseInstance();
}
