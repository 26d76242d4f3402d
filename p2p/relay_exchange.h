#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/random.h"
#include "report/check_report.h"

// The relay exchange of the three P2P checks: one connection per check, the seven step
// messages in the check's wire form, each answered by the relay with as many bytes.
namespace p2p {

// 99 connected, 0 no socket or no name, -12 connect failed; `sock` is -1 unless connected.
int ConnectRelay(CheckReport& report, const std::string& host, uint16_t port, int& sock);

// What one SendAndEcho saw, for saying why a step failed.
struct EchoReport {
    bool sendFailed = false;
    size_t sent = 0;
    size_t received = 0;
    bool closed = false;  // the relay closed the connection before the count
};

// One send and its echo, however many pieces it comes in: 99 same count back, -13 a
// different count or the relay closed, 0 a failed call (errno tells why; nothing back
// within the time-out is platform::IsTimeoutError).
int SendAndEcho(int sock, const char* data, int count, EchoReport* report = nullptr);

enum class StepTransport { Plain, Http, Envelope };

// One row of the step table: the catalogue id of the step's start line and its builder, which
// clears `length` bytes of `buffer`, writes the step message and sets `length` to its size.
struct Step {
    unsigned key;
    std::function<void(char* buffer, int& length)> build;
};

// One P2P check: the relay, the steps in the order they go, the wire form, the draws for the
// envelopes and the check's two outcomes.
struct StepRun {
    std::string relayHost;
    uint16_t relayPort = 8080;
    std::vector<Step> steps;
    StepTransport transport = StepTransport::Plain;
    platform::RandomSource* random = nullptr;
    CHECK_RESULT success = CHECK_DONE;
    CHECK_RESULT failure = CHECK_DONE;
};

// Connects, then each step: its start line, its message, its echo with up to four resends
// after a time-out, its passed or failed text. Success, failure, or -12.
CHECK_RESULT RunStepExchange(CheckReport& report, const StepRun& run);

}  // namespace p2p
