#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/front_end_services.h"
#include "check/check_run.h"
#include "platform/notify_target.h"
#include "platform/wake_event.h"

namespace platform {
class Interrupts;
}

// Exit statuses of the text front end.
constexpr int kStatusAllPassed = 0;
constexpr int kStatusCheckFailed = 1;  // a check failed, or the run ended early
constexpr int kStatusCannotStart = 2;

// The check run with its log on a stream instead of the dialog: a new line starts a new output
// line, an append continues it, each written and flushed as it arrives. The check thread only
// queues; the thread that calls Run() drains the queue and writes, so posting never blocks.
class TextFrontEnd final : public platform::NotifyTarget {
public:
    // `reasons`: where to write why each failed check failed (--verbose); null: nowhere.
    TextFrontEnd(std::FILE* out, FrontEndServices services, std::FILE* reasons = nullptr);
    ~TextFrontEnd() override;
    TextFrontEnd(const TextFrontEnd&) = delete;
    TextFrontEnd& operator=(const TextFrontEnd&) = delete;

    // One check run, from start to its end or to a close. `interrupts` may be null.
    int Run(platform::Interrupts* interrupts);

    // The first Ctrl+C: close after the running check. Safe from any thread.
    void RequestClose();

    void PostCheckMessage(platform::MessageText text, int packed) override;
    void PostConnectionType(int type) override;
    void PostRecheckEnabled(bool enabled) override;
    void PostFailureReason(std::string reason) override;

    CheckRunFlags& Flags() { return runner_.Flags(); }
    // What the run showed; read once Run() has returned.
    const RunRecord& Record() const { return runner_.Record(); }
    // A close (Ctrl+C) stopped the run.
    bool CloseRequested() const { return closeRequested_; }

private:
    struct Event {
        enum class Kind { Line, ConnectionType, RecheckEnabled, Reason } kind;
        platform::MessageText text;
        int value = 0;
        std::string reason;
    };

    void Push(Event event);
    void Wake();
    // Handles everything queued so far. True once the run has signalled its end.
    bool Drain();
    void OnCheckMessage(platform::MessageText text, int packed);
    void OnFailureReason(std::string reason);
    void EndLine();
    void WaitForEvents(platform::Interrupts* interrupts);
    uint32_t EndRun();

    std::FILE* out_;
    FrontEndServices services_;
    platform::WakeEvent wake_;
    std::mutex mutex_;
    std::deque<Event> queue_;
    std::atomic<bool> closeRequested_{false};
    std::FILE* reasons_;
    // A line has been written and not yet ended; reasons wait for it to end.
    bool lineOpen_ = false;
    std::vector<std::string> heldReasons_;
    // Last: its thread is joined before the queue goes away.
    CheckRunner runner_;
};
