#include "platform/icmp_echo.h"

// In this order: each needs the one before.
#include <winsock2.h>

#include <iphlpapi.h>

#include <icmpapi.h>

#include <limits>
#include <vector>

namespace platform {
namespace {

// The system's ICMP service: it sends the request, matches the reply to it and waits, so
// there is no socket, identifier or sequence of ours.
class IcmpFileEchoService final : public EchoService {
public:
    explicit IcmpFileEchoService(HANDLE handle) : handle_(handle) {}
    ~IcmpFileEchoService() override { IcmpCloseHandle(handle_); }

    int SendEcho(in_addr destination, const void* payload, size_t size,
                 uint32_t timeoutMs) override {
        if (size > std::numeric_limits<WORD>::max())
            return 0;
        // Room for one reply, its echoed data, and the ICMP error the call may return instead.
        std::vector<unsigned char> replies(sizeof(ICMP_ECHO_REPLY) + size + 8 + 64);
        const DWORD count = IcmpSendEcho(handle_, destination.s_addr, const_cast<void*>(payload),
                                         static_cast<WORD>(size), nullptr, replies.data(),
                                         static_cast<DWORD>(replies.size()), timeoutMs);
        if (count == 0)
            return 0;
        // The call also counts an error (an unreachable, a time exceeded) sent by a router as
        // a reply. Only the host's own echo reply counts, as on Linux.
        const auto* reply = reinterpret_cast<const ICMP_ECHO_REPLY*>(replies.data());
        return reply->Status == IP_SUCCESS && reply->Address == destination.s_addr ? 1 : 0;
    }

private:
    HANDLE handle_;
};

}  // namespace

// Windows has one echo service, whichever kind is asked for.
std::unique_ptr<EchoService> OpenEchoService(EchoSocketKind kind) {
    (void)kind;
    const HANDLE handle = IcmpCreateFile();
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<IcmpFileEchoService>(handle);
}

std::unique_ptr<EchoService> OpenEchoService() {
    return OpenEchoService(EchoSocketKind::Datagram);
}

}  // namespace platform
