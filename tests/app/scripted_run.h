/*
 * Lets a test drive a check run without touching the network. ScriptedRun hands out
 * FrontEndServices whose makeEnvironment builds an Environment: each check returns the outcome its
 * Script row gives, and its CheckContext carries a RecordingClock that does not sleep. Counters
 * record environments made and UPnP prepare and release calls; they are atomics because the check
 * thread writes them while the test thread reads them. A Gate lets a test hold the network check
 * in progress: the check thread calls Enter, the test waits in WaitEntered, acts, then calls
 * Release.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/front_end_services.h"
#include "check/check_environment.h"
#include "check/check_run.h"
#include "support/recording_clock.h"

// Holds a check until the test lets it go, so a test can act while a run is in progress.
class Gate {
public:
    // Marks the gate entered and wakes any WaitEntered, then blocks until Release. A Release that
    // came first lets Enter return at once, and since released_ is never reset, a gate holds only
    // once.
    void Enter() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // Returns false if `limit` passes with no Enter, so a test fails instead of hanging.
    bool WaitEntered(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return entered_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// The outcomes a scripted run's checks give. Every check passes unless a row says otherwise.
struct Script {
    // Posted to the notify target by CheckNetwork; the default 0 is the case where UPnP is not
    // checked.
    int connectionType = 0;
    CHECK_RESULT network = CHECK_NETWORK_OK;
    CHECK_RESULT upnp = CHECK_UPNP_OK;
    CHECK_RESULT udp = CHECK_UDP_OK;
    CHECK_RESULT ping = CHECK_PING_OK;
    CHECK_RESULT agent = CHECK_AGENT_OK;
    CHECK_RESULT p2p1 = CHECK_P2P1_OK;
    CHECK_RESULT p2p2 = CHECK_P2P2_OK;
    CHECK_RESULT p2p3 = CHECK_P2P3_OK;
    // Null means the probe explains nothing.
    const char* udpReason = nullptr;  // what the UDP probe says when it fails
};

// A run whose checks touch nothing: scripted outcomes, a clock that does not sleep.
class ScriptedRun {
public:
    // A default Script makes every check pass.
    explicit ScriptedRun(Script script = {}) : script_(script) {}

    // Makes CheckNetwork wait at `gate` before it answers.
    void HoldNetworkCheckAt(Gate* gate) { networkGate_ = gate; }

    // Each lambda captures this, so the ScriptedRun must outlive the services and every
    // environment they make; each makeEnvironment call counts one run.
    FrontEndServices Services() {
        FrontEndServices services;
        services.makeEnvironment = [this](platform::NotifyTarget* target) {
            ++made_;
            return std::make_unique<Environment>(target, *this);
        };
        services.prepareUpnp = [this] { ++upnpPrepared_; };
        services.releaseUpnp = [this] { ++upnpReleased_; };
        return services;
    }

    RecordingClock& Clock() { return clock_; }
    int RunsMade() const { return made_; }
    int UpnpPrepared() const { return upnpPrepared_; }
    int UpnpReleased() const { return upnpReleased_; }
    bool NetworkCheckDone() const { return networkDone_; }

private:
    class Environment final : public CCheckEnvironment {
    public:
        Environment(platform::NotifyTarget* target, ScriptedRun& run)
            : CCheckEnvironment(target, Context(run)), run_(run) {}

        // With a gate set, the check blocks before posting anything, so the test sees the run in
        // progress; networkDone_ is set only after the type is posted.
        CHECK_RESULT CheckNetwork() override {
            if (run_.networkGate_ != nullptr)
                run_.networkGate_->Enter();
            NotifyWindow()->PostConnectionType(run_.script_.connectionType);
            run_.networkDone_ = true;
            return run_.script_.network;
        }
        CHECK_RESULT CheckUpnp() override { return run_.script_.upnp; }
        CHECK_RESULT CheckServerUdp() override {
            if (run_.script_.udpReason != nullptr)
                Explain("%s", run_.script_.udpReason);
            return run_.script_.udp;
        }
        CHECK_RESULT PingServer() override { return run_.script_.ping; }
        CHECK_RESULT CheckAgentTcp() override { return run_.script_.agent; }
        CHECK_RESULT CheckP2PProtocol1() override { return run_.script_.p2p1; }
        CHECK_RESULT CheckP2PProtocol2() override { return run_.script_.p2p2; }
        CHECK_RESULT CheckP2PProtocol3() override { return run_.script_.p2p3; }

    private:
        // Static because it runs in the base-class initializer, before run_ is bound; only the
        // clock is set.
        static CheckContext Context(ScriptedRun& run) {
            CheckContext context;
            context.clock = &run.clock_;
            return context;
        }
        ScriptedRun& run_;
    };

    Script script_;
    RecordingClock clock_;
    // Not owned; set it before the run starts, since the check thread reads it.
    Gate* networkGate_ = nullptr;
    std::atomic<int> made_{0};
    std::atomic<int> upnpPrepared_{0};
    std::atomic<int> upnpReleased_{0};
    std::atomic<bool> networkDone_{false};
};
