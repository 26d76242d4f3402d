/*
 * Implements the check engine. Each check copies its part of the CheckContext into the layer that
 * does the work, and that layer reports back through this object as a CheckReport. Progress lines
 * come from the catalogue and are posted to the notify target, with a pause after each line. The
 * three P2P checks share one relay step exchange: the constructor's step table is turned into an
 * ordered list of bound builders, and only the transport and the result codes differ between the
 * three.
 */
#include "check/check_environment.h"

#include <cstring>

#include "check/catalogue.h"
#include "p2p/relay_exchange.h"
#include "probes/peer_id.h"
#include "probes/probes.h"
#include "upnp/check_upnp.h"
#include "wire/step_messages.h"

namespace {
// Every posted line costs this much on the run's clock, so a 20-line log adds 3 s.
constexpr uint32_t kPausePerLineMs = 150;
}

CCheckEnvironment::CCheckEnvironment(platform::NotifyTarget* notifyWnd, CheckContext context)
    : m_hNotifyWnd(notifyWnd), m_context(std::move(context)) {
    // The map is keyed by catalogue id, and RunStepExchange walks it in ascending key order, so
    // the ids decide the order in which the steps are sent.
    m_mapSteps[catalogue::kStepHandshake] = &CCheckEnvironment::BuildHandshake;
    m_mapSteps[catalogue::kStepBitfield] = &CCheckEnvironment::BuildBitfield;
    m_mapSteps[catalogue::kStepInterested] = &CCheckEnvironment::BuildInterested;
    m_mapSteps[catalogue::kStepUnchoke] = &CCheckEnvironment::BuildUnchoke;
    m_mapSteps[catalogue::kStepRequest] = &CCheckEnvironment::BuildRequest;
    m_mapSteps[catalogue::kStepPiece] = &CCheckEnvironment::BuildPiece;
    m_mapSteps[catalogue::kStepHave] = &CCheckEnvironment::BuildHave;
}

CCheckEnvironment::~CCheckEnvironment() = default;

// ---- Progress: the CheckReport every check posts to ----

CHECK_RESULT CCheckEnvironment::ReportMessage(unsigned id, bool newLine) {
    std::string_view strMsg = catalogue::Text(id);
    const int n = static_cast<int>(strMsg.size());
    // The value-initialised n + 1 bytes give a NUL-terminated copy, even when the text is empty.
    platform::MessageText block(new char[n + 1]());
    // An id with no entry gives an empty view whose data() may be null.
    if (n > 0)
        std::memcpy(block.get(), strMsg.data(), n);
    int packed = 0;
    // Example: a 12-byte text on a new line packs to (12 << 1) | 1 = 25, and the receiver takes
    // the new-line flag back from bit 0.
    PackMessageFlags(n, newLine, packed);
    m_hNotifyWnd->PostCheckMessage(std::move(block), packed);
    Clock().Sleep(kPausePerLineMs);
    return CHECK_DONE;
}

CHECK_RESULT CCheckEnvironment::PackMessageFlags(int length, bool newLine, int& packed) {
    packed = (length << 1) | (newLine ? 1 : 0);
    return CHECK_DONE;
}

void CCheckEnvironment::Pause(uint32_t milliseconds) {
    Clock().Sleep(milliseconds);
}

void CCheckEnvironment::PostFailureReason(std::string reason) {
    if (m_hNotifyWnd != nullptr)
        m_hNotifyWnd->PostFailureReason(std::move(reason));
}

// ---- The checks: each hands its part of the context to its layer ----

CHECK_RESULT CCheckEnvironment::CheckNetwork() {
    probes::NetworkProbe probe;
    probe.readConnectionState = m_context.readConnectionState;
    probe.homePageUrl = m_context.endpoints.homePageUrl;
    // Captures this, so the probe must not outlive the engine; the network layer then reports the
    // connection type through the engine's own notify target.
    probe.postConnectionType = [this](int type) { m_hNotifyWnd->PostConnectionType(type); };
    return probes::CheckNetwork(*this, probe);
}

CHECK_RESULT CCheckEnvironment::CheckUpnp() {
    return upnp::CheckUpnp(*this, m_context.upnp, Clock());
}

CHECK_RESULT CCheckEnvironment::CheckServerUdp() {
    const Endpoints& endpoints = m_context.endpoints;
    return probes::CheckServerUdp(
        *this, {endpoints.trackerHost, endpoints.trackerPort, m_context.configFile});
}

CHECK_RESULT CCheckEnvironment::PingServer() {
    return probes::PingServer(*this, m_context.endpoints.trackerHost, m_context.openEchoService);
}

CHECK_RESULT CCheckEnvironment::CheckAgentTcp() {
    const Endpoints& endpoints = m_context.endpoints;
    return probes::CheckAgentTcp(*this,
                                 {endpoints.agentHost, endpoints.agentPort, m_context.configFile});
}

CHECK_RESULT CCheckEnvironment::CheckP2PProtocol1() {
    return RunStepExchange(p2p::StepTransport::Plain, CHECK_P2P1_OK, CHECK_P2P1_FAILED);
}

CHECK_RESULT CCheckEnvironment::CheckP2PProtocol2() {
    return RunStepExchange(p2p::StepTransport::Http, CHECK_P2P2_OK, CHECK_P2P2_FAILED);
}

CHECK_RESULT CCheckEnvironment::CheckP2PProtocol3() {
    return RunStepExchange(p2p::StepTransport::Envelope, CHECK_P2P3_OK, CHECK_P2P3_FAILED);
}

void CCheckEnvironment::ReadPeerId(char* field) {
    probes::ReadPeerId(m_context.configFile, field);
}

// ---- The relay exchange and the step messages ----

int CCheckEnvironment::ConnectRelay(int& sock) {
    return p2p::ConnectRelay(*this, m_context.endpoints.relayHost, m_context.endpoints.relayPort,
                             sock);
}

int CCheckEnvironment::SendAndEcho(int sock, const char* data, int count, EchoReport* report) {
    return p2p::SendAndEcho(sock, data, count, report);
}

// The step table walked in ascending key order, each builder bound to this engine.
CHECK_RESULT CCheckEnvironment::RunStepExchange(p2p::StepTransport transport, CHECK_RESULT success,
                                                CHECK_RESULT failure) {
    p2p::StepRun run;
    run.relayHost = m_context.endpoints.relayHost;
    run.relayPort = m_context.endpoints.relayPort;
    for (const auto& [key, builder] : m_mapSteps) {
        // The builder is copied into each lambda and the builder's result is dropped; every
        // builder shown returns 99 in any case.
        run.steps.push_back(
            {static_cast<unsigned>(key), [this, builder = builder](char* buffer, int& length) {
                 (this->*builder)(buffer, length);
             }});
    }
    run.transport = transport;
    // A pointer into the context's random source, which the context owns; the exchange borrows it
    // only for the length of this call.
    run.random = &Random();
    run.success = success;
    run.failure = failure;
    return p2p::RunStepExchange(*this, run);
}

CHECK_RESULT CCheckEnvironment::BuildHandshake(char* buffer, int& length) {
    // Zero-filled first, so whatever ReadPeerId leaves after the NUL reaches the handshake as
    // zeros.
    char peerId[kPeerIdFieldSize] = {};
    ReadPeerId(peerId);
    wire::BuildHandshake(buffer, length, peerId);
    return CHECK_DONE;
}

CHECK_RESULT CCheckEnvironment::BuildBitfield(char* buffer, int& length) {
    wire::BuildBitfield(buffer, length);
    return CHECK_DONE;
}

CHECK_RESULT CCheckEnvironment::BuildInterested(char* buffer, int& length) {
    wire::BuildInterested(buffer, length);
    return CHECK_DONE;
}

CHECK_RESULT CCheckEnvironment::BuildUnchoke(char* buffer, int& length) {
    wire::BuildUnchoke(buffer, length);
    return CHECK_DONE;
}

CHECK_RESULT CCheckEnvironment::BuildRequest(char* buffer, int& length) {
    wire::BuildRequest(buffer, length, Random());
    return CHECK_DONE;
}

CHECK_RESULT CCheckEnvironment::BuildPiece(char* buffer, int& length) {
    wire::BuildPiece(buffer, length, Random());
    return CHECK_DONE;
}

CHECK_RESULT CCheckEnvironment::BuildHave(char* buffer, int& length) {
    wire::BuildHave(buffer, length, Random());
    return CHECK_DONE;
}
