#include "upnp/check_upnp.h"

#include <string>
#include <vector>

#include "upnp/local_address.h"

namespace upnp {

// The tester asks each gateway for the address of ours that faces it and that address's test
// port; this port goes with the address given to Init, for a gateway the kernel names none for.
CHECK_RESULT CheckUpnp(CheckReport& report, const UpnpSurroundings& surroundings,
                       platform::PacingClock& clock) {
    uint16_t port = TestPortFor(GetLocalAddress());
    CUpnp* upnp = CUpnp::GetInstance();
    if (upnp->TestMapping(port, port, surroundings, clock) == 0)
        return CHECK_UPNP_OK;
    const std::vector<std::string> notes = upnp->FailureNotes();
    for (const std::string& note : notes)
        report.Explain("upnp: %s", note.c_str());
    if (notes.empty())
        report.Explain("upnp: no gateway answered the search for a WAN connection service");
    return CHECK_UPNP_FAILED;
}

}  // namespace upnp
