#pragma once

#include <string>

#include "wire/probe_request.h"

namespace probes {

// Writes the peer id of the configuration file at `configFile` (empty: "PlixCfg.ini" beside
// the executable) and its NUL at the start of a 20-byte field, and leaves the bytes behind the
// NUL as they were. No file, or no value in it: the empty peer id.
void ReadPeerId(const std::string& configFile, char* field);

}  // namespace probes

// A request for one probe, with the peer id as the configuration file holds it now.
ProbeRequest MakeProbeRequest(const std::string& configFile);
