/*
 * Turns a check's result code into log lines: a linear search of a fixed table yields a catalogue
 * message id and a layout, and ShowResult posts that id, plus any blank line, through
 * ReportMessage. Codes absent from the table fall back to id 0 with the new-line-then-blank
 * layout. IsFailure separately decides which codes mark the run as failed.
 */
#include "check/show_result.h"

#include "check/catalogue.h"
#include "check/check_environment.h"

namespace {

using namespace catalogue;

// In ShowResult, Append posts its message with false and the other layouts post theirs with true;
// every layout except Append ends with a blank line.
enum class Layout {
    Append,           // X appended
    AppendThenBlank,  // X appended, then a blank line
    NewThenBlank,     // X new, then a blank line
    TwoBlanks,        // two blank lines
};

struct Outcome {
    CHECK_RESULT code;
    unsigned id;
    Layout layout;
};

// Lookup returns the first entry whose code matches, so a code listed twice would only ever use
// its first row.
constexpr Outcome kOutcomes[] = {
    {CHECK_NETWORK_OK, kNetworkOk, Layout::Append},
    {CHECK_NETWORK_FAILED, kNetworkFailed, Layout::Append},
    {CHECK_UPNP_OK, kUpnpOk, Layout::Append},
    {CHECK_UPNP_FAILED, kUpnpFailed, Layout::Append},
    {CHECK_UDP_OK, kTrackerOk, Layout::AppendThenBlank},
    {CHECK_UDP_FAILED, kTrackerFailed, Layout::AppendThenBlank},
    {CHECK_PING_OK, kPingOk, Layout::NewThenBlank},
    {CHECK_PING_FAILED, kPingFailed, Layout::NewThenBlank},
    {CHECK_TRACKER_UNRESOLVED, kTrackerUnresolved, Layout::NewThenBlank},
    {CHECK_AGENT_OK, kAgentOk, Layout::NewThenBlank},
    {CHECK_AGENT_FAILED, kAgentFailed, Layout::NewThenBlank},
    {CHECK_AGENT_UNRESOLVED, kAgentUnresolved, Layout::NewThenBlank},
    {CHECK_P2P1_OK, kP2P1Ok, Layout::NewThenBlank},
    {CHECK_P2P1_FAILED, kP2P1Failed, Layout::NewThenBlank},
    {CHECK_P2P2_OK, kP2P2Ok, Layout::NewThenBlank},
    {CHECK_P2P2_FAILED, kP2P2Failed, Layout::NewThenBlank},
    {CHECK_P2P3_OK, kP2P3Ok, Layout::NewThenBlank},
    {CHECK_P2P3_FAILED, kP2P3Failed, Layout::NewThenBlank},
    {CHECK_RELAY_UNREACHABLE, kRelayUnreachable, Layout::NewThenBlank},
    {CHECK_NOT_LAN, kNotLan, Layout::NewThenBlank},
    {CHECK_ECHO_UNAVAILABLE, kBlankLine, Layout::TwoBlanks},
    {CHECK_DONE, kBlankLine, Layout::TwoBlanks},
};

// A code outside the table shows catalogue id 0, which has no entry: an empty line.
constexpr Outcome kUnknown = {CHECK_DONE, 0, Layout::NewThenBlank};

// For example, CHECK_UDP_FAILED yields kTrackerFailed with AppendThenBlank: the message is
// appended, then a blank line follows.
const Outcome& Lookup(CHECK_RESULT code) {
    for (const Outcome& outcome : kOutcomes) {
        if (outcome.code == code)
            return outcome;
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
            check.ReportMessage(kBlankLine, true);
            break;
        case Layout::NewThenBlank:
        // TwoBlanks shares this path; its id is kBlankLine, so both posts are blank lines.
        case Layout::TwoBlanks:
            check.ReportMessage(outcome.id, true);
            check.ReportMessage(kBlankLine, true);
            break;
    }
}

// Any negative code counts as a failure except CHECK_NOT_LAN.
bool IsFailure(CHECK_RESULT code) {
    return code < 0 && code != CHECK_NOT_LAN;
}
