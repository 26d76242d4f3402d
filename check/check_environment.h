#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "linksurvey_config.h"
#include "p2p/relay_exchange.h"
#include "platform/connection_state.h"
#include "platform/icmp_echo.h"
#include "platform/notify_target.h"
#include "platform/pacing_clock.h"
#include "platform/random.h"
#include "report/check_report.h"
#include "report/check_result.h"
#include "upnp/upnp.h"

// Where the checks go. The defaults are the built-in endpoints; only tests point them at
// their own scripted peers.
struct Endpoints {
    std::string homePageUrl = HOME_PAGE_URL;
    std::string trackerHost = TRACKER_HOST;
    uint16_t trackerPort = 80;
    std::string agentHost = AGENT_HOST;
    uint16_t agentPort = 80;
    std::string relayHost = RELAY_HOST;
    uint16_t relayPort = 8080;
};

// What a check run reaches outside itself. The program always uses the defaults.
struct CheckContext {
    platform::PacingClock* clock = &platform::SystemClock();
    platform::RandomSource* random = &platform::ProcessRandom();
    Endpoints endpoints;
    std::string configFile;  // empty: "PlixCfg.ini" beside the executable
    // The kernel's routing table and links.
    std::function<platform::ConnectionState()> readConnectionState = platform::ReadConnectionState;
    // The system's ICMP echo service; a null result means it cannot be opened.
    std::function<std::unique_ptr<platform::EchoService>()> openEchoService = [] {
        return platform::OpenEchoService();
    };
    // What the process's UPnP tester searches and asks: the group, the gateways' port, the
    // routes, our address on the way to a gateway, the bound of each exchange. Init takes
    // them from the front end's context, each test from its run's.
    UpnpSurroundings upnp;
};

// The check engine: one object per check run, owned by the check thread. Every check, every
// step builder and the posting of progress lines are its operations. The checks themselves
// live in probes/, p2p/ and upnp/, and see the engine only as the CheckReport they post to.
class CCheckEnvironment : public CheckReport {
public:
    using STEP_BUILDER = CHECK_RESULT (CCheckEnvironment::*)(char* buffer, int& length);

    explicit CCheckEnvironment(platform::NotifyTarget* notifyWnd, CheckContext context = {});
    ~CCheckEnvironment() override;
    CCheckEnvironment(const CCheckEnvironment&) = delete;
    CCheckEnvironment& operator=(const CCheckEnvironment&) = delete;

    // Posts catalogue entry `id` as a new line or appended to the last line, then pauses
    // 150 ms so the user can follow the log. Always 99.
    CHECK_RESULT ReportMessage(unsigned id, bool newLine) override;
    // packed = (length << 1) | newLine. Always 99.
    CHECK_RESULT PackMessageFlags(int length, bool newLine, int& packed);
    // A check's own pause, on the run's clock.
    void Pause(uint32_t milliseconds) override;
    // Why a check failed, to the front end beside the log (Explain formats it). No pause.
    void PostFailureReason(std::string reason) override;

    // The checks of a run, in the order the run calls them. Virtual so that a test can
    // replace them with scripted outcomes; the program uses these.
    virtual CHECK_RESULT CheckNetwork();
    virtual CHECK_RESULT CheckUpnp();
    virtual CHECK_RESULT CheckServerUdp();
    virtual CHECK_RESULT PingServer();
    virtual CHECK_RESULT CheckAgentTcp();
    virtual CHECK_RESULT CheckP2PProtocol1();
    virtual CHECK_RESULT CheckP2PProtocol2();
    virtual CHECK_RESULT CheckP2PProtocol3();

    // Writes the configured peer id and its NUL at the start of a 20-byte field and leaves
    // the bytes behind the NUL as they were.
    void ReadPeerId(char* field);

    // The step builders: clear `length` bytes of `buffer`, write the step message, set
    // `length` to its size. Always 99.
    CHECK_RESULT BuildHandshake(char* buffer, int& length);
    CHECK_RESULT BuildBitfield(char* buffer, int& length);
    CHECK_RESULT BuildInterested(char* buffer, int& length);
    CHECK_RESULT BuildUnchoke(char* buffer, int& length);
    CHECK_RESULT BuildRequest(char* buffer, int& length);
    CHECK_RESULT BuildPiece(char* buffer, int& length);
    CHECK_RESULT BuildHave(char* buffer, int& length);

    // The relay exchange: 99 connected, 0 no socket or no name, -12 connect failed.
    int ConnectRelay(int& sock);
    // What one SendAndEcho saw, for saying why a step failed.
    using EchoReport = p2p::EchoReport;
    // One send and its echo, however many pieces it comes in: 99 same count back, -13 a
    // different count or the relay closed, 0 a failed call (errno tells why; nothing back
    // within the time-out is platform::IsTimeoutError).
    int SendAndEcho(int sock, const char* data, int count, EchoReport* report = nullptr);

    // The step table: catalogue id of the step's start line -> its builder, walked in
    // ascending key order.
    const std::map<int, STEP_BUILDER>& Steps() const { return m_mapSteps; }
    platform::PacingClock& Clock() const { return *m_context.clock; }
    platform::RandomSource& Random() const { return *m_context.random; }
    const CheckContext& Context() const { return m_context; }
    platform::NotifyTarget* NotifyWindow() const { return m_hNotifyWnd; }

private:
    CHECK_RESULT RunStepExchange(p2p::StepTransport transport, CHECK_RESULT success,
                                 CHECK_RESULT failure);

    std::map<int, STEP_BUILDER> m_mapSteps;
    platform::NotifyTarget* m_hNotifyWnd;
    CheckContext m_context;
};
