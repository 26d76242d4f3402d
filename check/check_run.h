#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "check/check_environment.h"
#include "platform/notify_target.h"
#include "report/run_record.h"

// The state a check run shares with the front end that started it. Each member has one
// writer at a time; atomics make the lock-free sharing well-defined. m_bTypeKnown is cleared
// by the check thread as its run starts, before the connectivity check posts the new type,
// and set by the front end when that type arrives.
struct CheckRunFlags {
    std::atomic<bool> m_bRunning{true};       // false once a close has begun; never true again
    std::atomic<bool> m_bChecking{false};     // a run is in progress
    std::atomic<bool> m_bTypeKnown{false};    // this run's WM_CONNECTION_TYPE has arrived
    std::atomic<int> m_nConnectionType{0};    // 1 LAN, 0 otherwise
    std::atomic<bool> m_bCheckFailed{false};  // the current run showed a failed check
};

// The front end's handling of WM_CONNECTION_TYPE: the type is known whatever the state, but
// stored only while the front end is not closing. 1 if stored, else 0.
int OnConnectionType(CheckRunFlags& flags, int type);

// Builds the run's engine, posting to `target`. The program's factory makes a plain
// CCheckEnvironment; tests make one whose checks are scripted.
using EnvironmentFactory =
    std::function<std::unique_ptr<CCheckEnvironment>(platform::NotifyTarget* target)>;

EnvironmentFactory DefaultEnvironmentFactory();

// One whole check run on the calling thread. 1 when the run went to its end, 0 when it
// ended after a failed connectivity check or stopped because the front end is closing.
// `record`, when given, is cleared and then holds what the run showed; the posts to `target`
// are the same either way.
uint32_t CheckThreadProc(CheckRunFlags& flags, platform::NotifyTarget& target,
                         const EnvironmentFactory& makeEnvironment, RunRecord* record = nullptr);

// Owns the check thread of a front end: at most one run at a time, each on its own joined
// thread.
class CheckRunner {
public:
    CheckRunner(platform::NotifyTarget& target, EnvironmentFactory makeEnvironment);
    ~CheckRunner();  // a close that nobody asked for: stop after the running check, and join
    CheckRunner(const CheckRunner&) = delete;
    CheckRunner& operator=(const CheckRunner&) = delete;

    CheckRunFlags& Flags() { return flags_; }

    // Starts a run unless one is in progress or a close has begun. The run counts as in
    // progress from this call on, so a second click right after the first is refused.
    // False when nothing was started (the thread could not be created included).
    bool Start();

    // The first step of both close sequences: the run ends at its next stop test.
    void RequestStop() { flags_.m_bRunning = false; }

    // Waits, without a time limit, for the most recent run's thread. Returns its exit code
    // (0 when no run was started).
    uint32_t Wait();

    // What the most recent run showed. Written by the check thread: read it once Wait() has
    // returned, or once m_bChecking reads false after a run that went to its end.
    const RunRecord& Record() const { return record_; }

private:
    platform::NotifyTarget& target_;
    EnvironmentFactory makeEnvironment_;
    CheckRunFlags flags_;
    RunRecord record_;
    std::thread m_hCheckThread;
    std::atomic<uint32_t> exitCode_{0};
};
