#pragma once

// A UDP socket on 127.0.0.1 connected to itself: a datagram sent on it makes it readable.
// Windows has no eventfd or signalfd that select() can wait on beside sockets, so the wake-up
// and the Ctrl+C of the text front end are datagrams to themselves.
namespace platform::win {

// The socket, non-blocking; -1 when it cannot be made.
[[nodiscard]] int OpenLoopbackSignal();
// Sends one byte; never blocks (a full queue means the reader is already due to wake).
void RaiseLoopbackSignal(int fd);
// Takes every byte waiting. True if there was one.
bool TakeLoopbackSignals(int fd);
void CloseLoopbackSignal(int fd);

}  // namespace platform::win
