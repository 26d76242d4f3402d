#pragma once

namespace platform {

// A wake-up that any thread can give without blocking, for a loop that waits on descriptors:
// the check thread wakes the text front end's loop with it after queueing a message.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // False when the event could not be made.
    bool Valid() const { return fd_ >= 0; }
    // Readable while a wake-up is pending.
    int Fd() const { return fd_; }
    // Never blocks: wake-ups given before the loop looks count as one.
    void Wake();
    // Takes the pending wake-ups, without waiting.
    void Clear();

private:
    int fd_ = -1;
};

// Waits without a time limit until `first` or `second` is readable; -1 leaves one out. A
// signal that interrupts the wait does not end it.
void WaitReadable(int first, int second);

}  // namespace platform
