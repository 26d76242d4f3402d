#include "platform/connection_state.h"

#include <windows.h>
#include <wininet.h>

namespace platform {

// The system's own answer. It says connected when an adapter of that kind is set up, with or
// without a default gateway: it does not ask the route table as the Linux reading does.
ConnectionState ReadConnectionState() {
    DWORD flags = 0;
    if (!InternetGetConnectedState(&flags, 0))
        return {};
    return {true, (flags & INTERNET_CONNECTION_LAN) != 0 ? 1 : 0};
}

}  // namespace platform
