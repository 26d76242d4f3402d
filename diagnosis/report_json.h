#pragma once

#include <string>
#include <string_view>

#include "diagnosis/findings.h"
#include "diagnosis/verdict.h"

namespace diagnosis {

// The machine-readable report, schema version 1 (docs/report.md): the run's log and checks,
// the NAT findings, the proof from outside, the servers' health, the verdict and the advice
// in English. Keys come in a fixed order and the text ends with a newline.
[[nodiscard]] std::string ReportJson(const Findings& findings);

// `text` as a JSON string, quotes included: UTF-8 passes through, control characters and
// bytes that are not UTF-8 are escaped.
[[nodiscard]] std::string JsonString(std::string_view text);

}  // namespace diagnosis
