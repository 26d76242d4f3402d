#include "check/check_run.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "check/catalogue.h"
#include "check/show_result.h"

namespace {

using namespace catalogue;

constexpr uint32_t kPauseBeforeCheckMs = 800;
constexpr uint32_t kPauseAfterOutcomeMs = 500;
constexpr uint32_t kPauseAfterFailedConnectionMs = 1;
constexpr uint32_t kTypePollMs = 100;

// Keeps the log as the front end shows it, then passes every post on unchanged: a new line
// starts a line, an append continues the last one, and once a close has begun the log no
// longer changes.
class LogKeeper final : public platform::NotifyTarget {
public:
    LogKeeper(CheckRunFlags& flags, platform::NotifyTarget& target, std::vector<std::string>& log)
        : flags_(flags), target_(target), log_(log) {}

    void PostCheckMessage(platform::MessageText text, int packed) override {
        if (flags_.m_bRunning && text != nullptr) {
            if ((packed & 1) != 0 || log_.empty())
                log_.emplace_back(text.get());
            else
                log_.back() += text.get();
        }
        target_.PostCheckMessage(std::move(text), packed);
    }
    void PostConnectionType(int type) override { target_.PostConnectionType(type); }
    void PostRecheckEnabled(bool enabled) override { target_.PostRecheckEnabled(enabled); }
    void PostFailureReason(std::string reason) override {
        target_.PostFailureReason(std::move(reason));
    }

private:
    CheckRunFlags& flags_;
    platform::NotifyTarget& target_;
    std::vector<std::string>& log_;
};

// The checks' names in the report.
constexpr const char* kNetwork = "network";
constexpr const char* kUpnp = "upnp";
constexpr const char* kTrackerUdp = "tracker_udp";
constexpr const char* kEcho = "echo";
constexpr const char* kAgentTcp = "agent_tcp";
constexpr const char* kP2P1 = "p2p_1";
constexpr const char* kP2P2 = "p2p_2";
constexpr const char* kP2P3 = "p2p_3";

// The lines of one run, in order. Every method returns false when the run must stop.
class Run {
public:
    Run(CheckRunFlags& flags, platform::NotifyTarget& target, CCheckEnvironment& check,
        RunRecord* record)
        : flags_(flags), target_(target), check_(check), clock_(check.Clock()), record_(record) {}

    uint32_t Go() {
        CHECK_RESULT r = CHECK_DONE;
        if (!Announced(kNetworkStart, &CCheckEnvironment::CheckNetwork, r))
            return 0;
        Show(kNetwork, r);
        if (r != CHECK_NETWORK_OK) {
            clock_.Sleep(kPauseAfterFailedConnectionMs);
            Finish();
            return 0;
        }
        clock_.Sleep(kPauseAfterOutcomeMs);
        // No stop test after this wait: a close only cuts it short.
        while (flags_.m_bRunning && !flags_.m_bTypeKnown)
            clock_.Sleep(kTypePollMs);

        if (flags_.m_nConnectionType == 0) {
            Show(CHECK_NOT_LAN);
        } else {
            check_.ReportMessage(kUpnpStart, true);  // the UPnP test has no pause before it
            r = check_.CheckUpnp();
            if (Stopped())
                return 0;
            Show(kUpnp, r);
            clock_.Sleep(kPauseAfterOutcomeMs);
        }

        if (!Step(kTrackerStart, &CCheckEnvironment::CheckServerUdp, kTrackerUdp, r))
            return 0;
        if (r == CHECK_UDP_FAILED && !Step(kPingStart, &CCheckEnvironment::PingServer, kEcho, r))
            return 0;
        // The echo test never gives 3, so the agent probe runs whenever UDP was not answered.
        if (r != CHECK_UDP_OK &&
            !Step(kAgentStart, &CCheckEnvironment::CheckAgentTcp, kAgentTcp, r))
            return 0;
        if (!Step(kP2P1Start, &CCheckEnvironment::CheckP2PProtocol1, kP2P1, r))
            return 0;
        if (!Step(kP2P2Start, &CCheckEnvironment::CheckP2PProtocol2, kP2P2, r))
            return 0;
        if (!Announced(kP2P3Start, &CCheckEnvironment::CheckP2PProtocol3, r))
            return 0;
        Show(kP2P3, r);
        Finish();
        return 1;
    }

private:
    using Check = CHECK_RESULT (CCheckEnvironment::*)();

    bool Stopped() const { return !flags_.m_bRunning; }

    // Start line, pause, the check, stop test. False when the run stops here; the outcome
    // of the check just run is then not shown.
    bool Announced(unsigned startLine, Check check, CHECK_RESULT& r) {
        check_.ReportMessage(startLine, true);
        clock_.Sleep(kPauseBeforeCheckMs);
        r = (check_.*check)();
        return !Stopped();
    }

    // A middle check: announced, shown, and followed by the pause after an outcome.
    bool Step(unsigned startLine, Check check, const char* name, CHECK_RESULT& r) {
        if (!Announced(startLine, check, r))
            return false;
        Show(name, r);
        clock_.Sleep(kPauseAfterOutcomeMs);
        return true;
    }

    // The outcome of the check `name`, recorded for the report and shown.
    void Show(const char* name, CHECK_RESULT r) {
        if (record_ != nullptr)
            record_->checks.push_back({name, r, r > 0});
        Show(r);
    }

    // An outcome that no check gave (UPnP skipped): shown only.
    void Show(CHECK_RESULT r) {
        if (IsFailure(r))
            flags_.m_bCheckFailed = true;
        ShowResult(r, check_);
    }

    void Finish() {
        target_.PostRecheckEnabled(true);
        flags_.m_bChecking = false;
    }

    CheckRunFlags& flags_;
    platform::NotifyTarget& target_;
    CCheckEnvironment& check_;
    platform::PacingClock& clock_;
    RunRecord* record_;
};

}  // namespace

int OnConnectionType(CheckRunFlags& flags, int type) {
    // The type is stored before it is marked known: the check thread reads it as soon as it
    // sees it known, so the other order could hand it the previous value.
    const bool store = flags.m_bRunning;
    if (store)
        flags.m_nConnectionType = type;
    flags.m_bTypeKnown = true;
    return store ? 1 : 0;
}

EnvironmentFactory DefaultEnvironmentFactory() {
    return
        [](platform::NotifyTarget* target) { return std::make_unique<CCheckEnvironment>(target); };
}

uint32_t CheckThreadProc(CheckRunFlags& flags, platform::NotifyTarget& target,
                         const EnvironmentFactory& makeEnvironment, RunRecord* record) {
    flags.m_bChecking = true;
    flags.m_bCheckFailed = false;
    // A re-check must wait for its own connection type: the link may have changed since.
    flags.m_bTypeKnown = false;
    std::optional<LogKeeper> keeper;
    platform::NotifyTarget* posts = &target;
    if (record != nullptr) {
        *record = {};
        posts = &keeper.emplace(flags, target, record->log);
    }
    std::unique_ptr<CCheckEnvironment> check = makeEnvironment(posts);
    posts->PostRecheckEnabled(false);
    return Run(flags, *posts, *check, record).Go();
}

CheckRunner::CheckRunner(platform::NotifyTarget& target, EnvironmentFactory makeEnvironment)
    : target_(target), makeEnvironment_(std::move(makeEnvironment)) {}

CheckRunner::~CheckRunner() {
    RequestStop();
    Wait();
}

bool CheckRunner::Start() {
    if (flags_.m_bChecking || !flags_.m_bRunning)
        return false;
    flags_.m_bChecking = true;
    // The previous run has finished its work; its thread may still be on its way out.
    if (m_hCheckThread.joinable())
        m_hCheckThread.join();
    try {
        m_hCheckThread = std::thread(
            [this] { exitCode_ = CheckThreadProc(flags_, target_, makeEnvironment_, &record_); });
    } catch (const std::system_error&) {
        // Nothing is reported: the log stays empty and "重新检查" stays enabled.
        flags_.m_bChecking = false;
        return false;
    }
    return true;
}

uint32_t CheckRunner::Wait() {
    if (m_hCheckThread.joinable())
        m_hCheckThread.join();
    return exitCode_;
}
