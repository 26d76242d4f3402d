#pragma once

#include "probes/probe_channel.h"
#include "report/check_result.h"
#include "wire/probe_request.h"

class CheckReport;

// The agent probe's steps once connected: up to five sends (500 ms pause after each
// timed-out one; after the fifth the receive is tried all the same), then one receive. Any
// data, or the agent closing the connection, is its answer.
CHECK_RESULT ExchangeWithAgent(CheckReport& report, ProbeChannel& channel,
                               const ProbeRequest& request);
