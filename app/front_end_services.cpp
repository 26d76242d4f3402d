#include "app/front_end_services.h"

#include "check/upnp_tester.h"
#include "platform/pacing_clock.h"
#include "platform/random.h"

FrontEndServices DefaultFrontEndServices() {
    FrontEndServices services;
    services.prepareUpnp = [] { PrepareUpnpTester(); };
    services.releaseUpnp = ReleaseUpnpTester;
    return services;
}

void SeedRandomFromTickCount() {
    platform::SeedProcessRandom(platform::SystemClock().TickCount());
}
