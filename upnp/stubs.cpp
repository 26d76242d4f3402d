// Placeholder until the UPnP tester is built: it reports failure, never success.
#include "check/check_environment.h"
#include "upnp/upnp.h"

namespace {
CUpnp* g_instance = nullptr;
}

CUpnp::CUpnp() = default;
CUpnp::~CUpnp() = default;
CUpnp* CUpnp::GetInstance() {
    // Made on the first call and kept until ReleaseInstance deletes it, so every call in between
    // gets the same object.
    if (g_instance == nullptr) g_instance = new CUpnp;
    return g_instance;
}
void CUpnp::ReleaseInstance() {
    delete g_instance;
    g_instance = nullptr;
}
// Init and Reset answer false, TestMapping -1 and GetLocalAddress 0, the no-address value.
bool CUpnp::Init(uint32_t, const char*, bool) { return false; }
bool CUpnp::Reset() { return false; }
int CUpnp::TestMapping(uint16_t, uint16_t) { return -1; }
uint32_t GetLocalAddress() { return 0; }

CHECK_RESULT CCheckEnvironment::CheckUpnp() { return CHECK_UPNP_FAILED; }
