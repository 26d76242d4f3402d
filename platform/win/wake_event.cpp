/*
 * Gives a wait on sockets a way to be woken: WakeEvent raises and drains a loopback signal whose
 * descriptor WaitReadable can watch beside another socket.
 */
#include "platform/wake_event.h"

#include <winsock2.h>

#include <initializer_list>

#include "platform/win/loopback_signal.h"

namespace platform {

WakeEvent::WakeEvent() : fd_(win::OpenLoopbackSignal()) {}

WakeEvent::~WakeEvent() {
    win::CloseLoopbackSignal(fd_);
}

void WakeEvent::Wake() {
    win::RaiseLoopbackSignal(fd_);
}

void WakeEvent::Clear() {
    win::TakeLoopbackSignals(fd_);
}

void WaitReadable(int first, int second) {
    fd_set readable;
    FD_ZERO(&readable);
    for (const int fd : {first, second}) {
        if (fd >= 0)
            FD_SET(static_cast<SOCKET>(fd), &readable);
    }
    // With neither descriptor valid there is nothing to wait on, so the call returns at once
    // instead of blocking.
    if (readable.fd_count == 0)
        return;
    select(0, &readable, nullptr, nullptr, nullptr);
}

}  // namespace platform
