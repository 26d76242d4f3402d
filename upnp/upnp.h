#pragma once

#include <cstdint>

// The process's UPnP tester: does the router in front of this computer accept UPnP IGD port
// mappings? One instance per process, prepared by the front end when it opens and released
// when it closes.
class CUpnp {
public:
    static CUpnp* GetInstance();
    static void ReleaseInstance();

    // localAddress: IPv4 in network byte order (0: none). False when a test is running, no
    // default gateway is known, or the search socket cannot be set up.
    bool Init(uint32_t localAddress, const char* description, bool strict);
    // Idle, no socket, no gateways. True if an open socket was closed.
    bool Reset();
    // 0 success, -1 failure.
    int TestMapping(uint16_t internalPort, uint16_t externalPort);

    virtual ~CUpnp();

private:
    CUpnp();
};

// The IPv4 address this computer announces to the router (network byte order); 0 if none.
uint32_t GetLocalAddress();
