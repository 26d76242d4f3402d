#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/pacing_clock.h"
#include "platform/routes.h"
#include "report/printf_format.h"
#include "upnp/local_address.h"

namespace upnp {
struct SearchReply;
enum class MappingAction;
}  // namespace upnp

// What the UPnP tester reaches outside itself. The program always uses these defaults; tests
// aim them at their own peers on loopback. Init reads the group, the search socket's address
// and the routes; a test reads the gateway port, the source addresses and the exchange bound.
struct UpnpSurroundings {
    std::string groupAddress = "239.255.255.250";  // where the searches to the group go
    uint16_t groupPort = 1900;
    uint16_t gatewayPort = 1900;  // where the searches to each default gateway go
    // The search socket's own address; empty: none, the first search binds it to any.
    std::string searchAddress;
    // The kernel's routing table, whose default routes name the gateways.
    std::function<std::vector<platform::RouteEntry>()> readRoutes = platform::ReadIPv4Routes;
    // Our address on the way to a gateway (both in network byte order); 0: no route.
    std::function<uint32_t(uint32_t)> sourceAddressFor = platform::SourceAddressFor;
    uint32_t exchangeBoundMs = 3000;  // each TCP exchange with a gateway, start to end
};

// The process's UPnP tester: does the router in front of this computer accept UPnP IGD port
// mappings? One instance per process, prepared by the front end when it opens and released
// when it closes. A test sends SSDP searches to the group and to each default gateway while a
// listener thread takes the replies, fetches the gateway's description and adds and deletes a
// TCP and a UDP mapping.
class CUpnp {
public:
    static CUpnp* GetInstance();
    static void ReleaseInstance();

    // localAddress: IPv4 in network byte order (0: none), named in a mapping only at a gateway
    // the kernel has no route to. False when a test is running, no default gateway is known,
    // or the search socket cannot be set up.
    bool Init(uint32_t localAddress, const char* description, bool strict,
              const UpnpSurroundings& surroundings);
    // Idle, no socket, no gateways; waits for the listener of the last test. True if an open
    // socket was closed.
    bool Reset();
    // Adds the gateways of the kernel's default routes. True if at least one was found.
    bool LoadGateways();
    // 0 success, -1 failure. Takes about 10 s when no gateway completes the mappings, paced by
    // `clock`. Each gateway is asked to map the address of ours that the kernel reaches it
    // from, on that address's test port (TestPortFor); the ports given here go with Init's
    // address, where the kernel names none.
    int TestMapping(uint16_t internalPort, uint16_t externalPort,
                    const UpnpSurroundings& surroundings, platform::PacingClock& clock);
    // Why the last test failed as far as the tester saw it, one line per cause, oldest
    // first: a reply turned away, a description not read, a gateway's answer to a mapping.
    std::vector<std::string> FailureNotes() const;

    // One turn of a test's listener on the calling thread, for a test of these ports: takes
    // the next reply to the searches (0, -1 or -2, as HandleSearchReply). The mapped flags
    // carry over from turn to turn. -1 at once while a test runs. Tests hand the tester its
    // replies one at a time through it.
    int HandleOneReply(uint16_t internalPort, uint16_t externalPort);

    // What the tester holds: the mappings the last test completed, the gateways Init found,
    // the address and description Init was given, the search socket and its port (0: none, or
    // not bound yet).
    bool TcpMapped() const { return m_bTcpMapped; }
    bool UdpMapped() const { return m_bUdpMapped; }
    const std::set<std::string>& Gateways() const { return m_setGateway; }
    const char* LocalIp() const { return m_szLocalIp; }
    const char* Description() const { return m_szDescription; }
    bool HasSocket() const { return m_sock >= 0; }
    uint16_t SearchPort() const;

    virtual ~CUpnp();
    CUpnp(const CUpnp&) = delete;
    CUpnp& operator=(const CUpnp&) = delete;

private:
    CUpnp();

    static void ListenThreadProc(CUpnp* upnp);
    void JoinListener();
    int RunSearchPasses();
    bool BindSearchSocket(int fd) const;
    bool SendSearch(const std::string& text, const sockaddr_in& to);

    int HandleSearchReply();
    int FetchControlUrl(const upnp::SearchReply& reply, sockaddr_in device, std::string& ctrlurl);

    // What one gateway is asked to map: our address on the way to it and the ports it gives.
    struct MappingTarget {
        char localIp[16] = {};
        uint16_t internalPort = 0;
        uint16_t externalPort = 0;
    };
    MappingTarget TargetFor(const char* gateway) const;

    void Note(const char* format, ...) LINKSURVEY_PRINTF_FORMAT(2, 3);

    int RunMappingSequences(const char* gateway, const char* service, uint16_t port,
                            const char* ctrlurl);
    bool MapProtocol(const MappingTarget& target, const char* gateway, const char* protocol,
                     const char* service, uint16_t port, const char* ctrlurl);
    // `sent`, when given, tells whether the request went out (the gateway may have acted on it).
    bool AddPortMapping(const MappingTarget& target, const char* gateway, const char* protocol,
                        const char* service, uint16_t port, const char* ctrlurl,
                        bool* sent = nullptr);
    bool DeletePortMapping(const MappingTarget& target, const char* gateway, const char* protocol,
                           const char* service, uint16_t port, const char* ctrlurl);
    // One SOAP exchange. True when the gateway answered (or at least closed); `ok` then tells
    // whether the answer holds "200 OK", and `sent`, when given, whether the request went out.
    // `outcome`, when given, says in words what came of it.
    bool ExchangeMapping(upnp::MappingAction action, const MappingTarget& target,
                         const char* gateway, const char* protocol, const char* service,
                         uint16_t port, const char* ctrlurl, bool& ok, bool* sent = nullptr,
                         std::string* outcome = nullptr);

    std::atomic<bool> m_bTcpMapped{false};
    std::atomic<bool> m_bUdpMapped{false};
    bool m_bStrict = false;
    int m_sock = -1;
    std::atomic<int> m_bIdle{1};
    sockaddr_in m_addrGroup{};
    std::set<std::string> m_setGateway;
    // The test's ports and the address given to Init: what a gateway that the kernel names no
    // address of ours for is asked to map.
    uint16_t m_nInternalPort = 0;
    uint16_t m_nExternalPort = 0;
    char m_szLocalIp[16] = {};
    char m_szDescription[256] = {};
    std::thread m_listener;
    mutable std::mutex m_notesMutex;  // the listener notes while the check thread may read
    std::vector<std::string> m_notes;
    UpnpSurroundings m_surroundings;  // Init's, then the running (or last) test's
    platform::PacingClock* m_clock = &platform::SystemClock();
};
