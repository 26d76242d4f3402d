#include "platform/interrupts.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

namespace platform {
namespace {
sigset_t InterruptSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}
}  // namespace

Interrupts::Interrupts() {
    const sigset_t set = InterruptSet();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    blocked_ = true;
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

Interrupts::~Interrupts() {
    if (fd_ >= 0)
        close(fd_);
    if (blocked_) {
        const sigset_t set = InterruptSet();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

bool Interrupts::Consume() {
    signalfd_siginfo info;
    return fd_ >= 0 && read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

void Interrupts::LetNextEndProcess() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    std::signal(SIGINT, SIG_DFL);
    // The other threads keep SIGINT blocked, so the kernel hands the next one to this thread,
    // where the default action ends the process.
    const sigset_t set = InterruptSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    blocked_ = false;
}

}  // namespace platform
