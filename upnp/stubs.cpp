// Placeholder until the UPnP tester is built: it reports failure, never success.
#include "check/check_environment.h"

CHECK_RESULT CCheckEnvironment::CheckUpnp() { return CHECK_UPNP_FAILED; }
