#include "platform/interrupts.h"

#include <windows.h>

#include <atomic>

#include "platform/win/loopback_signal.h"

namespace platform {
namespace {

// The console's control handler runs on a thread of its own that the system starts; it
// reaches the front end's loop through the socket of the one Interrupts there is.
std::atomic<int> g_signalFd{-1};
std::atomic<bool> g_endOnNext{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;  // closing the console, logging off: the system's default, the end
    if (g_endOnNext)
        return FALSE;  // the default handler ends the process
    const int fd = g_signalFd;
    if (fd < 0)
        return FALSE;
    win::RaiseLoopbackSignal(fd);
    return TRUE;
}

}  // namespace

Interrupts::Interrupts() {
    fd_ = win::OpenLoopbackSignal();
    if (fd_ < 0)
        return;
    g_signalFd = fd_;
    g_endOnNext = false;
    blocked_ = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

Interrupts::~Interrupts() {
    if (blocked_)
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_signalFd = -1;
    win::CloseLoopbackSignal(fd_);
}

bool Interrupts::Consume() {
    return fd_ >= 0 && win::TakeLoopbackSignals(fd_);
}

void Interrupts::LetNextEndProcess() {
    g_endOnNext = true;
}

}  // namespace platform
