// Runs the UPnP check for real, as the program does: the tester prepared with our local
// address and "PlixNetCheck1.1", then CheckUpnp. It sends SSDP searches to the multicast group
// and the default gateways, so it refuses to run anywhere but inside the named lab namespace.
//
// usage: upnp_lab_probe NETNS
// prints: result=<8|-8> init=<1|0> seconds=<elapsed>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "check/check_environment.h"
#include "support/log_recorder.h"
#include "upnp/local_address.h"
#include "upnp/upnp.h"

namespace {

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Inside /run/netns/NAME, and that is not the namespace the machine's init lives in.
bool InsideLabNamespace(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    return SameFile("/proc/self/ns/net", "/run/netns/" + name) &&
           !SameFile("/proc/self/ns/net", "/proc/1/ns/net");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !InsideLabNamespace(argv[1])) {
        std::fprintf(stderr, "upnp_lab_probe: refusing to search outside lab namespace %s\n",
                     argc == 2 ? argv[1] : "(none given)");
        return 3;
    }
    const CheckContext context;
    CUpnp* upnp = CUpnp::GetInstance();
    bool ready = upnp->Init(GetLocalAddress(), "PlixNetCheck1.1", false, context.upnp);

    LogRecorder log;
    CCheckEnvironment check(&log, context);
    auto start = std::chrono::steady_clock::now();
    CHECK_RESULT result = check.CheckUpnp();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    upnp->Reset();
    CUpnp::ReleaseInstance();
    // The port follows the address that faces the gateway: the script knows it from the lab.
    std::printf("result=%d init=%d seconds=%.2f\n", static_cast<int>(result), ready ? 1 : 0,
                seconds);
    return 0;
}
