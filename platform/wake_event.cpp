/*
 * A non-blocking eventfd: Wake adds to its counter, Clear empties it, and a poll such as
 * WaitReadable's sees it as readable while the count is above zero.
 */
#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0)
        close(fd_);
}

void WakeEvent::Wake() {
    const uint64_t one = 1;
    // Non-blocking: a counter near overflow only means the reader is already awake.
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void WakeEvent::Clear() {
    uint64_t count;
    // A read takes the whole count and resets it to zero; an empty counter makes the read fail at
    // once.
    [[maybe_unused]] ssize_t n = read(fd_, &count, sizeof count);
}

void WaitReadable(int first, int second) {
    pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace platform
