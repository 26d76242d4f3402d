#pragma once

// The names of the message catalogue's entries, 101..163: a check posts its lines by these
// names and never by text, so the checks need not know the texts (check/catalogue.h has them).
namespace catalogue {

constexpr unsigned kFirstId = 101;
constexpr unsigned kLastId = 163;

// The entries the program posts by name. The numbers stand only here and in the texts.
constexpr unsigned kAboutMenu = 101;

constexpr unsigned kNetworkStart = 102;
constexpr unsigned kNetworkOk = 103;
constexpr unsigned kNetworkFailed = 104;

constexpr unsigned kPingStart = 105;
constexpr unsigned kPingOk = 106;
constexpr unsigned kPingFailed = 107;
constexpr unsigned kTrackerUnresolved = 108;
constexpr unsigned kTrackerStart = 109;
constexpr unsigned kTrackerOk = 110;
constexpr unsigned kTrackerFailed = 111;
constexpr unsigned kTrackerAllSendsTimedOut = 146;
constexpr unsigned kTrackerPortRestricted = 162;
// The tracker's n-th receive retry (1..4) posts 152 + n.
constexpr unsigned TrackerRetry(int n) {
    return 152 + static_cast<unsigned>(n);
}

constexpr unsigned kAgentStart = 112;
constexpr unsigned kAgentOk = 113;
constexpr unsigned kAgentFailed = 114;
constexpr unsigned kAgentUnresolved = 115;

constexpr unsigned kP2P1Start = 116;
constexpr unsigned kP2P1Failed = 117;
constexpr unsigned kP2P1Ok = 118;
constexpr unsigned kP2P3Start = 119;
constexpr unsigned kP2P3Ok = 120;
constexpr unsigned kP2P3Failed = 121;
constexpr unsigned kP2P2Start = 122;
constexpr unsigned kP2P2Ok = 123;
constexpr unsigned kP2P2Failed = 124;
constexpr unsigned kRelayUnreachable = 157;

// The seven steps of a P2P check: each start line is the step's key; its success text follows
// it, then its failure text.
constexpr unsigned kStepHandshake = 125;
constexpr unsigned kStepBitfield = 128;
constexpr unsigned kStepInterested = 131;
constexpr unsigned kStepUnchoke = 134;
constexpr unsigned kStepRequest = 137;
constexpr unsigned kStepPiece = 140;
constexpr unsigned kStepHave = 143;
constexpr unsigned StepPassed(unsigned step) {
    return step + 1;
}
constexpr unsigned StepFailed(unsigned step) {
    return step + 2;
}
// A step's n-th resend (1..4) posts 147 + n: 148..151. Entry 147 itself is never posted.
constexpr unsigned StepResend(int n) {
    return 147 + static_cast<unsigned>(n);
}

constexpr unsigned kNotLan = 158;
constexpr unsigned kUpnpStart = 159;
constexpr unsigned kUpnpOk = 160;
constexpr unsigned kUpnpFailed = 161;

constexpr unsigned kBlankLine = 163;  // a single space: the separator closing a check's block

}  // namespace catalogue
