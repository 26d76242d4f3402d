// Placeholders until the P2P checks are built: they report failure, never success.
#include <cstring>

#include "check/check_environment.h"

namespace {
// Zeroes `length` bytes of the buffer and reports an empty message of size 0 as done; every
// builder below forwards to it.
CHECK_RESULT Empty(char* buffer, int& length) {
    std::memset(buffer, 0, length);
    length = 0;
    return CHECK_DONE;
}
}  // namespace

CHECK_RESULT CCheckEnvironment::BuildHandshake(char* b, int& n) { return Empty(b, n); }
CHECK_RESULT CCheckEnvironment::BuildBitfield(char* b, int& n) { return Empty(b, n); }
CHECK_RESULT CCheckEnvironment::BuildInterested(char* b, int& n) { return Empty(b, n); }
CHECK_RESULT CCheckEnvironment::BuildUnchoke(char* b, int& n) { return Empty(b, n); }
CHECK_RESULT CCheckEnvironment::BuildRequest(char* b, int& n) { return Empty(b, n); }
CHECK_RESULT CCheckEnvironment::BuildPiece(char* b, int& n) { return Empty(b, n); }
CHECK_RESULT CCheckEnvironment::BuildHave(char* b, int& n) { return Empty(b, n); }
// Opens nothing, leaves sock at -1 and returns 0.
int CCheckEnvironment::ConnectRelay(int& sock) {
    sock = -1;
    return 0;
}
// Every send is reported as a failed call, whatever the socket or data.
int CCheckEnvironment::SendAndEcho(int, const char*, int) { return 0; }
// Returns the failure outcome passed in, whatever the transport.
CHECK_RESULT CCheckEnvironment::RunStepExchange(StepTransport, CHECK_RESULT, CHECK_RESULT failure) {
    return failure;
}
// Each check returns its own failed result without contacting a relay.
CHECK_RESULT CCheckEnvironment::CheckP2PProtocol1() { return CHECK_P2P1_FAILED; }
CHECK_RESULT CCheckEnvironment::CheckP2PProtocol2() { return CHECK_P2P2_FAILED; }
CHECK_RESULT CCheckEnvironment::CheckP2PProtocol3() { return CHECK_P2P3_FAILED; }
