#include "app/text_front_end.h"

#include "platform/interrupts.h"

TextFrontEnd::TextFrontEnd(std::FILE* out, FrontEndServices services, std::FILE* reasons)
    : out_(out),
      services_(std::move(services)),
      reasons_(reasons),
      runner_(*this, services_.makeEnvironment) {}

TextFrontEnd::~TextFrontEnd() {
    runner_.RequestStop();
    runner_.Wait();
}

int TextFrontEnd::Run(platform::Interrupts* interrupts) {
    if (!wake_.Valid())
        return kStatusCannotStart;
    if (services_.prepareUpnp)
        services_.prepareUpnp();
    SeedRandomFromTickCount();
    if (!runner_.Start())
        return kStatusCannotStart;

    for (;;) {
        if (Drain())
            break;
        if (closeRequested_) {
            // The run stops after the running check; its later lines are dropped.
            EndRun();
            return kStatusCheckFailed;
        }
        WaitForEvents(interrupts);
        if (interrupts != nullptr && interrupts->Consume()) {
            interrupts->LetNextEndProcess();
            RequestClose();
        }
    }

    const bool passed = EndRun() == 1 && !runner_.Flags().m_bCheckFailed;
    return passed ? kStatusAllPassed : kStatusCheckFailed;
}

void TextFrontEnd::RequestClose() {
    runner_.RequestStop();
    closeRequested_ = true;
    Wake();
}

// Both ways out of a run: wait for the check thread, end the open line, release the tester
// once the thread has ended. The thread's exit code.
uint32_t TextFrontEnd::EndRun() {
    const uint32_t exitCode = runner_.Wait();
    EndLine();
    std::fflush(out_);
    if (services_.releaseUpnp)
        services_.releaseUpnp();
    return exitCode;
}

void TextFrontEnd::PostCheckMessage(platform::MessageText text, int packed) {
    Push({Event::Kind::Line, std::move(text), packed, {}});
}

void TextFrontEnd::PostConnectionType(int type) {
    Push({Event::Kind::ConnectionType, nullptr, type, {}});
}

void TextFrontEnd::PostRecheckEnabled(bool enabled) {
    Push({Event::Kind::RecheckEnabled, nullptr, enabled ? 1 : 0, {}});
}

void TextFrontEnd::PostFailureReason(std::string reason) {
    if (reasons_ != nullptr)
        Push({Event::Kind::Reason, nullptr, 0, std::move(reason)});
}

void TextFrontEnd::Push(Event event) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
    }
    Wake();
}

void TextFrontEnd::Wake() {
    wake_.Wake();
}

bool TextFrontEnd::Drain() {
    wake_.Clear();
    std::deque<Event> events;
    {
        std::lock_guard lock(mutex_);
        events.swap(queue_);
    }
    bool ended = false;
    for (Event& event : events) {
        switch (event.kind) {
            case Event::Kind::Line:
                OnCheckMessage(std::move(event.text), event.value);
                break;
            case Event::Kind::ConnectionType:
                OnConnectionType(runner_.Flags(), event.value);
                break;
            case Event::Kind::Reason:
                OnFailureReason(std::move(event.reason));
                break;
            case Event::Kind::RecheckEnabled:
                // The run enables the button only as it ends, and only after its last line.
                if (event.value != 0)
                    ended = true;
                break;
        }
    }
    return ended;
}

void TextFrontEnd::OnCheckMessage(platform::MessageText text, int packed) {
    if (!runner_.Flags().m_bRunning)
        return;  // closing: the log no longer changes
    const bool newLine = (packed & 1) != 0;
    if (newLine && lineOpen_)
        EndLine();
    std::fputs(text.get(), out_);
    std::fflush(out_);
    lineOpen_ = true;
}

// A reason comes before the failure text that the check's outcome appends to the open line.
// On a terminal both streams share the screen, so the reason waits for that line to end.
void TextFrontEnd::OnFailureReason(std::string reason) {
    heldReasons_.push_back(std::move(reason));
    if (!lineOpen_)
        EndLine();
}

void TextFrontEnd::EndLine() {
    if (lineOpen_) {
        std::fputs("\n", out_);
        std::fflush(out_);
        lineOpen_ = false;
    }
    for (const std::string& reason : heldReasons_)
        std::fprintf(reasons_, "linksurvey: %s\n", reason.c_str());
    heldReasons_.clear();
}

void TextFrontEnd::WaitForEvents(platform::Interrupts* interrupts) {
    platform::WaitReadable(wake_.Fd(), interrupts != nullptr ? interrupts->Fd() : -1);
}
