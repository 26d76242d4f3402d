// Placeholders until the probes are built: they report failure, never success.
#include "check/check_environment.h"

CHECK_RESULT CCheckEnvironment::CheckNetwork() { return CHECK_NETWORK_FAILED; }
CHECK_RESULT CCheckEnvironment::CheckServerUdp() { return CHECK_UDP_FAILED; }
CHECK_RESULT CCheckEnvironment::PingServer() { return CHECK_PING_FAILED; }
CHECK_RESULT CCheckEnvironment::CheckAgentTcp() { return CHECK_AGENT_FAILED; }
void CCheckEnvironment::ReadPeerId(char* field) { field[0] = '\0'; }
