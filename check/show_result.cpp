#include "check/show_result.h"

#include "check/catalogue.h"
#include "check/check_environment.h"

namespace {

enum class Layout {
    Append,           // X appended
    AppendThenBlank,  // X appended, then 163 new
    NewThenBlank,     // X new, then 163 new
    TwoBlanks,        // 163 new, 163 new
};

struct Outcome {
    CHECK_RESULT code;
    unsigned id;
    Layout layout;
};

constexpr Outcome kOutcomes[] = {
    {CHECK_NETWORK_OK, 103, Layout::Append},
    {CHECK_NETWORK_FAILED, 104, Layout::Append},
    {CHECK_UPNP_OK, 160, Layout::Append},
    {CHECK_UPNP_FAILED, 161, Layout::Append},
    {CHECK_UDP_OK, 110, Layout::AppendThenBlank},
    {CHECK_UDP_FAILED, 111, Layout::AppendThenBlank},
    {CHECK_PING_OK, 106, Layout::NewThenBlank},
    {CHECK_PING_FAILED, 107, Layout::NewThenBlank},
    {CHECK_TRACKER_UNRESOLVED, 108, Layout::NewThenBlank},
    {CHECK_AGENT_OK, 113, Layout::NewThenBlank},
    {CHECK_AGENT_FAILED, 114, Layout::NewThenBlank},
    {CHECK_AGENT_UNRESOLVED, 115, Layout::NewThenBlank},
    {CHECK_P2P1_OK, 118, Layout::NewThenBlank},
    {CHECK_P2P1_FAILED, 117, Layout::NewThenBlank},
    {CHECK_P2P2_OK, 123, Layout::NewThenBlank},
    {CHECK_P2P2_FAILED, 124, Layout::NewThenBlank},
    {CHECK_P2P3_OK, 120, Layout::NewThenBlank},
    {CHECK_P2P3_FAILED, 121, Layout::NewThenBlank},
    {CHECK_RELAY_UNREACHABLE, 157, Layout::NewThenBlank},
    {CHECK_NOT_LAN, 158, Layout::NewThenBlank},
    {CHECK_ECHO_UNAVAILABLE, catalogue::kBlankLine, Layout::TwoBlanks},
    {CHECK_DONE, catalogue::kBlankLine, Layout::TwoBlanks},
};

// A code outside the table shows catalogue id 0, which has no entry: an empty line.
constexpr Outcome kUnknown = {CHECK_DONE, 0, Layout::NewThenBlank};

const Outcome& Lookup(CHECK_RESULT code) {
    for (const Outcome& outcome : kOutcomes) {
        if (outcome.code == code) return outcome;
    }
    return kUnknown;
}

}  // namespace

void ShowResult(CHECK_RESULT code, CCheckEnvironment& check) {
    const Outcome& outcome = Lookup(code);
    switch (outcome.layout) {
        case Layout::Append:
            check.ReportMessage(outcome.id, false);
            break;
        case Layout::AppendThenBlank:
            check.ReportMessage(outcome.id, false);
            check.ReportMessage(catalogue::kBlankLine, true);
            break;
        case Layout::NewThenBlank:
        case Layout::TwoBlanks:
            check.ReportMessage(outcome.id, true);
            check.ReportMessage(catalogue::kBlankLine, true);
            break;
    }
}

bool IsFailure(CHECK_RESULT code) { return code < 0 && code != CHECK_NOT_LAN; }
