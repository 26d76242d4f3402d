#pragma once

namespace platform {

// Ctrl+C for the text front end, as a descriptor its loop can wait on. Construct it on the
// main thread before any other thread starts: SIGINT stays blocked in every thread started
// afterwards, so a Ctrl+C never interrupts a probe's blocking call on the check thread.
class Interrupts {
public:
    Interrupts();
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Readable when a Ctrl+C is pending; -1 if the descriptor could not be made.
    int Fd() const { return fd_; }
    // Takes the pending Ctrl+C. True if there was one.
    bool Consume();
    // After the first Ctrl+C: the next one ends the process at once, with the default
    // action, whatever this thread is waiting for.
    void LetNextEndProcess();

private:
    int fd_ = -1;
    bool blocked_ = false;
};

}  // namespace platform
