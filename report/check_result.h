#pragma once

// The outcome of every check: positive for success, negative for failure. The values are
// fixed; ShowResult turns each into its log lines.
enum CHECK_RESULT : int {
    CHECK_ECHO_UNAVAILABLE = 0,  // PingServer: the echo service cannot be opened
    CHECK_NETWORK_OK = 1,
    CHECK_NETWORK_FAILED = -1,
    CHECK_PING_OK = 2,
    CHECK_PING_FAILED = -2,
    CHECK_UDP_OK = 3,
    CHECK_UDP_FAILED = -3,
    CHECK_AGENT_OK = 4,
    CHECK_AGENT_FAILED = -4,
    CHECK_P2P1_OK = 5,
    CHECK_P2P1_FAILED = -5,
    CHECK_P2P3_OK = 6,
    CHECK_P2P3_FAILED = -6,
    CHECK_P2P2_OK = 7,
    CHECK_P2P2_FAILED = -7,
    CHECK_UPNP_OK = 8,
    CHECK_UPNP_FAILED = -8,
    CHECK_TRACKER_UNRESOLVED = -10,
    CHECK_AGENT_UNRESOLVED = -11,
    CHECK_RELAY_UNREACHABLE = -12,
    CHECK_ECHO_LENGTH_DIFFERS = -13,  // SendAndEcho only; never shown
    CHECK_NOT_LAN = -15,              // the UPnP check was skipped
    CHECK_DONE = 99,                  // the auxiliary operations' "done"
};
