#pragma once

#include <cstdint>

namespace server {

// Raises the soft limit on open descriptors to the hard limit, so thousands of connections fit.
// Returns the soft limit now in force.
uint64_t RaiseFileLimit();

}  // namespace server
