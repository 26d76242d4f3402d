/*
 * Assembles the program's default front-end services: the UPnP tester's prepare and release calls
 * and the diagnosis for the given port. It also seeds random draws from the tick count.
 */
#include "app/front_end_services.h"

#include "check/upnp_tester.h"
#include "platform/pacing_clock.h"
#include "platform/random.h"

FrontEndServices DefaultFrontEndServices(std::optional<uint16_t> port) {
    FrontEndServices services;
    services.prepareUpnp = [] { PrepareUpnpTester(); };
    services.releaseUpnp = ReleaseUpnpTester;
    services.diagnose = DefaultDiagnosis(port);
    return services;
}

void SeedRandomFromTickCount() {
    platform::SeedProcessRandom(platform::SystemClock().TickCount());
}
