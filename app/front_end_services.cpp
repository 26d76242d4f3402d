#include "app/front_end_services.h"

#include "platform/pacing_clock.h"
#include "platform/random.h"
#include "upnp/upnp.h"

namespace {
constexpr const char* kMappingDescription = "PlixNetCheck1.1";
}

FrontEndServices DefaultFrontEndServices() {
    FrontEndServices services;
    services.prepareUpnp = [] {
        // A tester that fails to initialise shows up later as a failed UPnP check.
        CUpnp::GetInstance()->Init(GetLocalAddress(), kMappingDescription, false);
    };
    services.releaseUpnp = [] {
        CUpnp::GetInstance()->Reset();
        CUpnp::ReleaseInstance();
    };
    return services;
}

void SeedRandomFromTickCount() {
    platform::SeedProcessRandom(platform::SystemClock().TickCount());
}
