#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnosis/findings.h"
#include "report/run_record.h"

class TextFrontEnd;
namespace platform {
class Interrupts;
}

// The diagnosis after a check run, as the text front end calls it. The program's reaches the
// built-in servers and the router in front of this computer; tests give a stand-in, so that
// no test reaches a network.
using DiagnosisEntry = std::function<diagnosis::Findings(const RunRecord& record)>;

// The program's diagnosis, with `port` the port forwarded by hand (--port), if any.
DiagnosisEntry DefaultDiagnosis(std::optional<uint16_t> port);

// The report's parts in Chinese, as the report block and the dialog's report window show them.
struct ReportParts {
    std::string verdict;              // "开放", "中等", "严格", "无法连接"
    std::string verdictName;          // "open", "moderate", "strict", "offline"
    std::vector<std::string> advice;  // the most useful first
    std::string details;              // the NAT findings, the proof from outside, the servers:
                                      // "label: value" lines, each ending with a newline
};
ReportParts ReportPartsOf(const diagnosis::Findings& findings);

// The report block that --report prints after the log: the verdict in Chinese and by its
// English name, the advice in Chinese, the NAT findings, the proof from outside and the
// servers. Every line ends with a newline; the block starts with a blank line.
std::string ReportBlock(const diagnosis::Findings& findings);

// What `--text --report` prints for `findings`: the run's log, a line each, then the block.
std::string ReportText(const diagnosis::Findings& findings);

// Where the reports go; a null stream is not written.
struct ReportOutputs {
    std::FILE* block = nullptr;  // the report block (--report)
    std::FILE* json = nullptr;   // the JSON report (--json)
    std::FILE* notes = nullptr;  // why a finding stayed unknown (--verbose)
};

// One text run, then, unless a close stopped it, the diagnosis of what it showed and the
// reports. The text mode's exit status: the diagnosis does not change it, except that a JSON
// report that could not be written whole makes a passed run's status 1.
int RunTextWithDiagnosis(TextFrontEnd& text, platform::Interrupts* interrupts,
                         const DiagnosisEntry& diagnose, const ReportOutputs& outputs);
