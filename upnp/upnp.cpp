/*
 * Runs the process's single UPnP tester. Init gathers the default gateways and opens the multicast
 * search socket. TestMapping then starts a listener on ListenThreadProc and, on the calling
 * thread, sends searches for both WAN services to the group and each gateway, pass after pass,
 * while the listener handles the replies and records the TCP and UDP mappings. m_bIdle is the
 * shared switch: it is 0 only while a test or HandleOneReply runs, and the listener leaves once it
 * sees 1.
 */
#include "upnp/upnp.h"
#include "platform/error_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/net.h"
#include "report/check_report.h"
#include "upnp/gateways.h"
#include "wire/address_text.h"
#include "wire/ssdp_reply.h"
#include "wire/ssdp_search.h"

namespace {

CUpnp* g_instance = nullptr;

// The same types the reply handling accepts, in the order searched.
constexpr std::string_view kSearchedServices[] = {upnp::kWanPppService, upnp::kWanIpService};
// Five passes, each followed by a 2000 ms pause, make the roughly 10 s a test lasts when no
// gateway completes the mappings.
constexpr int kSearchPasses = 5;
constexpr uint32_t kPassPauseMs = 2000;
constexpr int kMulticastTtl = 6;
constexpr uint32_t kSearchSocketTimeoutMs = 100;

}  // namespace

CUpnp::CUpnp() = default;

CUpnp::~CUpnp() {
    Reset();
}

CUpnp* CUpnp::GetInstance() {
    if (g_instance == nullptr)
        g_instance = new CUpnp;
    return g_instance;
}

void CUpnp::ReleaseInstance() {
    delete g_instance;
    g_instance = nullptr;
}

bool CUpnp::Init(uint32_t localAddress, const char* description, bool strict,
                 const UpnpSurroundings& surroundings) {
    if (m_bIdle == 0)
        return false;
    // The last test's listener may still be handling a reply with these fields and the socket.
    JoinListener();
    m_surroundings = surroundings;
    m_bStrict = strict;
    std::snprintf(m_szDescription, sizeof m_szDescription, "%s",
                  description != nullptr ? description : "");
    FormatDottedAddress(localAddress, m_szLocalIp);
    // AddDefaultGateways does not empty the set, so gateways from an earlier Init stay unless
    // Reset cleared them; with none known, Init fails before any socket is touched.
    if (!LoadGateways())
        return false;

    // A second Init replaces the socket rather than leaking it.
    if (m_sock >= 0)
        platform::CloseSocket(m_sock);
    m_sock = -1;

    int fd = platform::OpenMulticastSender(kMulticastTtl);
    if (fd < 0)
        return false;
    in_addr group{};
    if (!platform::ParseIPv4(m_surroundings.groupAddress, &group) || !BindSearchSocket(fd)) {
        platform::CloseSocket(fd);
        return false;
    }
    m_addrGroup = platform::MakeAddress(group, m_surroundings.groupPort);
    platform::SetSocketTimeouts(fd, kSearchSocketTimeoutMs);
    m_sock = fd;
    return true;
}

// The program leaves the socket to the first search, which binds it to any address.
bool CUpnp::BindSearchSocket(int fd) const {
    if (m_surroundings.searchAddress.empty())
        return true;
    in_addr address{};
    return platform::ParseIPv4(m_surroundings.searchAddress, &address) &&
           platform::BindTo(fd, address, 0);
}

uint16_t CUpnp::SearchPort() const {
    return m_sock >= 0 ? platform::LocalPort(m_sock) : 0;
}

bool CUpnp::LoadGateways() {
    return upnp::AddDefaultGateways(m_surroundings.readRoutes(), m_setGateway);
}

bool CUpnp::Reset() {
    // Setting idle first makes a running listener leave its loop, so the join below can finish.
    m_bIdle = 1;
    JoinListener();
    m_setGateway.clear();
    if (m_sock < 0)
        return false;
    platform::CloseSocket(m_sock);
    m_sock = -1;
    return true;
}

void CUpnp::JoinListener() {
    if (m_listener.joinable())
        m_listener.join();
}

int CUpnp::TestMapping(uint16_t internalPort, uint16_t externalPort,
                       const UpnpSurroundings& surroundings, platform::PacingClock& clock) {
    if (m_bIdle == 0)
        return -1;
    // The last test's listener ends at its next look at m_bIdle; it must not see this test.
    JoinListener();
    m_surroundings = surroundings;
    m_clock = &clock;
    m_bTcpMapped = false;
    m_bUdpMapped = false;
    {
        std::lock_guard lock(m_notesMutex);
        m_notes.clear();
    }
    // These notes only explain a failure that follows: without gateways only the group is
    // searched, and without a socket the first SendSearch fails and the test returns -1.
    if (m_setGateway.empty())
        Note("no default gateway is known");
    else if (m_sock < 0)
        Note("the search socket could not be set up");
    m_nInternalPort = internalPort;
    m_nExternalPort = externalPort;
    // m_bIdle goes to 0 before the thread starts; otherwise the listener would end at its first
    // look.
    m_bIdle = 0;
    m_listener = std::thread(ListenThreadProc, this);

    int sent = RunSearchPasses();
    // The listener is not joined here; it ends at its next look at m_bIdle, and the next Init,
    // TestMapping or Reset joins it.
    m_bIdle = 1;
    if (sent != 0)
        return -1;
    // A strict test needs both mappings; otherwise TCP alone is success, so TCP mapped and UDP not
    // gives 0 only when not strict.
    return m_bTcpMapped && (m_bUdpMapped || !m_bStrict) ? 0 : -1;
}

int CUpnp::RunSearchPasses() {
    for (int pass = 0; pass < kSearchPasses; ++pass) {
        if (m_bTcpMapped && m_bUdpMapped)
            break;
        for (std::string_view service : kSearchedServices) {
            const std::string search = upnp::BuildSearchRequest(service);
            // Any failed send ends the whole test with -1.
            if (!SendSearch(search, m_addrGroup))
                return -1;
            for (const std::string& gateway : m_setGateway) {
                in_addr address{};
                if (!platform::ParseIPv4(gateway, &address))
                    continue;
                auto to = platform::MakeAddress(address, m_surroundings.gatewayPort);
                if (!SendSearch(search, to))
                    return -1;
            }
        }
        m_clock->Sleep(kPassPauseMs);
    }
    return 0;
}

bool CUpnp::SendSearch(const std::string& text, const sockaddr_in& to) {
    if (m_sock < 0)
        return false;  // Init failed, and TestMapping has said why
    if (platform::SendTo(m_sock, text.data(), text.size(), to) >= 0)
        return true;
    Note("sending the search to %s failed: %s", platform::EndpointText(to).c_str(),
         platform::ErrorText(errno).c_str());
    return false;
}

void CUpnp::Note(const char* format, ...) {
    constexpr size_t kMostNotes = 16;  // a gateway that answers every search alike says it once
    va_list args;
    va_start(args, format);
    std::string note = FormatReason(format, args);
    va_end(args);
    std::lock_guard lock(m_notesMutex);
    // Formatting happens before the lock; a note already held, or any past the 16th, is dropped.
    if (m_notes.size() < kMostNotes &&
        std::find(m_notes.begin(), m_notes.end(), note) == m_notes.end())
        m_notes.push_back(std::move(note));
}

int CUpnp::HandleOneReply(uint16_t internalPort, uint16_t externalPort) {
    if (m_bIdle == 0)
        return -1;
    JoinListener();  // a finished test's listener must not take this reply
    m_nInternalPort = internalPort;
    m_nExternalPort = externalPort;
    m_bIdle = 0;
    const int result = HandleSearchReply();
    m_bIdle = 1;
    return result;
}

std::vector<std::string> CUpnp::FailureNotes() const {
    std::lock_guard lock(m_notesMutex);
    return m_notes;
}

void CUpnp::ListenThreadProc(CUpnp* upnp) {
    while (upnp->m_bIdle == 0) {
        // -1 (idle or nothing received) pauses 1 ms so the loop does not spin; 0 and -2 go
        // straight on to the next reply.
        if (upnp->HandleSearchReply() == -1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // With both mapped the listener ends before the passes stop; with only TCP mapped it keeps
        // taking replies until idle.
        if (upnp->m_bTcpMapped && upnp->m_bUdpMapped)
            break;
    }
}
