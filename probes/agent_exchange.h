#pragma once

#include "check/check_result.h"
#include "probes/probe_channel.h"
#include "probes/probe_request.h"

class CCheckEnvironment;

// The agent probe's steps once connected: up to five sends (500 ms pause after each
// timed-out one; after the fifth the receive is tried all the same), then one receive. Any
// data, or the agent closing the connection, is its answer.
CHECK_RESULT ExchangeWithAgent(CCheckEnvironment& env, ProbeChannel& channel,
                               const ProbeRequest& request);
