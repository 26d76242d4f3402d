#pragma once

#include "platform/pacing_clock.h"
#include "report/check_report.h"
#include "upnp/upnp.h"

namespace upnp {

// One test on the process's tester, which the front end has prepared: 8 when the router
// accepted the mappings, -8 otherwise, with the tester's notes as the reasons.
CHECK_RESULT CheckUpnp(CheckReport& report, const UpnpSurroundings& surroundings,
                       platform::PacingClock& clock);

}  // namespace upnp
