#pragma once

#include "probes/probe_channel.h"
#include "report/check_result.h"
#include "wire/probe_request.h"

class CheckReport;

// The tracker probe's steps once its socket is open: up to five sends (1000 ms pause after
// each timed-out one, line 146 when all five time out), then a receive and four retries,
// each retry sending the request again and posting lines 153..156, and line 162 when the
// last one times out too. Any receive other than a time-out is the tracker's answer.
CHECK_RESULT ExchangeWithTracker(CheckReport& report, ProbeChannel& channel,
                                 const ProbeRequest& request);
