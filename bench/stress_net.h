#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net.h"

// Socket helpers for the stress tool. Every address here is inside 127.0.0.0/8: the tool
// never sends anywhere else.
namespace stress {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// 127.0.0.0 plus `host` (1 .. 2^24 - 2): the whole loopback network answers on lo, so distinct
// numbers model distinct clients.
in_addr LoopbackAddress(uint32_t host);

// A non-blocking TCP socket bound to `source`, its connect to 127.0.0.1:port started; -1 when
// the socket could not be made (out of descriptors or ports).
int StartConnect(in_addr source, uint16_t port);
// A blocking TCP socket from `source`, connected, with both time-outs set; -1 on failure.
int ConnectFrom(in_addr source, uint16_t port, Millis timeout);
// Closes with a reset instead of a FIN.
void CloseWithReset(int fd);

bool SendAll(int fd, const void* data, size_t size);
// Reads until `size` bytes came (true), or a close, an error or the socket's time-out.
bool ReceiveExactly(int fd, size_t size);
// Reads until the peer closes; false on time-out or error. At most `limit` bytes are kept.
bool ReceiveUntilClosed(int fd, std::vector<uint8_t>* kept, size_t limit);

// Raises the soft open-file limit to the hard one; returns the limit now in force.
uint64_t RaiseFileLimit();

// Resident memory of a process in KiB (VmRSS), 0 when it cannot be read.
uint64_t ResidentKiB(int pid);

double SecondsSince(Clock::time_point start);
double Median(std::vector<double> values);

}  // namespace stress
