/*
 * Runs the NAT discovery over a real UDP socket. DiscoverNatThrough resolves the STUN server,
 * binds one socket to a port the system picks, and pairs that port with this computer's source
 * address toward the server. It then hands an UdpStunExchange to DiscoverNat, which calls Binding
 * and Hairpin through the StunExchange interface. Binding resends a request on a fixed schedule
 * and keeps only answers that parse for its transaction id and come from the expected source.
 * Hairpin sends a random token from a second socket and watches for it on the first, so both share
 * fd_ and a late STUN answer can land in either loop.
 */
#include "diagnosis/stun_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/net.h"
#include "platform/routes.h"

namespace diagnosis {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// When each send of a request goes out, from the first; the answer is waited for until the last.
constexpr milliseconds kSendAt[] = {milliseconds(0), milliseconds(500), milliseconds(1500)};
constexpr milliseconds kGiveUpAfter(3000);
// Larger than any answer the tests expect: the reader refuses one cut short.
constexpr size_t kReceiveBuffer = 1500;
// The hairpinning test's datagram, sent twice, and how long it may take to come back in.
constexpr size_t kHairpinTokenSize = 16;
// The repeat goes out at 300 ms; after it, reads continue until kHairpinWait from the start, so
// the token has 1 s in all and 700 ms after the repeat.
constexpr milliseconds kHairpinSendAt[] = {milliseconds(0), milliseconds(300)};
constexpr milliseconds kHairpinWait(1000);

// Copies the four address bytes in network order as they are and converts only the port to host
// order; ToSocketAddress below does the reverse.
stun::Endpoint FromSocketAddress(const sockaddr_in& address) {
    stun::Endpoint endpoint;
    std::memcpy(endpoint.address.data(), &address.sin_addr.s_addr, 4);
    endpoint.port = ntohs(address.sin_port);
    return endpoint;
}

sockaddr_in ToSocketAddress(stun::Endpoint endpoint) {
    in_addr address{};
    std::memcpy(&address.s_addr, endpoint.address.data(), 4);
    return platform::MakeAddress(address, endpoint.port);
}

class UdpStunExchange final : public StunExchange {
public:
    UdpStunExchange() : fd_(platform::OpenUdpSocket()) {}
    ~UdpStunExchange() override {
        if (fd_ >= 0)
            platform::CloseSocket(fd_);
    }
    UdpStunExchange(const UdpStunExchange&) = delete;
    UdpStunExchange& operator=(const UdpStunExchange&) = delete;

    // Binds the socket to a port of the system's choice; 0 when it cannot.
    uint16_t Bind() {
        in_addr any{};
        // A negative fd_ means OpenUdpSocket failed in the constructor. Binding to the any-address
        // with port 0 leaves the choice of port to the system, and LocalPort reads it back.
        if (fd_ < 0 || !platform::BindTo(fd_, any, 0))
            return 0;
        return platform::LocalPort(fd_);
    }

    std::optional<stun::BindingAnswer> Binding(stun::Endpoint to, stun::ChangeRequest change,
                                               stun::Endpoint from) override {
        // A fresh random id for each call, handed to ParseBindingAnswer with every datagram read.
        stun::TransactionId id;
        for (uint8_t& byte : id)
            byte = static_cast<uint8_t>(random_());
        const std::vector<uint8_t> request = stun::BuildBindingRequest(id, {change, true});
        const sockaddr_in destination = ToSocketAddress(to);
        const Clock::time_point start = Clock::now();
        size_t sent = 0;
        std::array<uint8_t, kReceiveBuffer> buffer;
        for (;;) {
            const Clock::time_point now = Clock::now();
            // Sends are timed from `start`, so a long receive never shifts the schedule: a send is
            // due at 0, 500 and 1500 ms, and at most one goes out per pass.
            if (sent < std::size(kSendAt) && now >= start + kSendAt[sent]) {
                [[maybe_unused]] const ssize_t n =
                    platform::SendTo(fd_, request.data(), request.size(), destination);
                ++sent;
            }
            // Each receive waits only until the next send is due, or after the third send until
            // 3000 ms from the start.
            const Clock::time_point nextSend =
                sent < std::size(kSendAt) ? start + kSendAt[sent] : start + kGiveUpAfter;
            // A false result while sends remain goes round to the next send; once all three are
            // out, it ends the call with no answer.
            if (!platform::SetReceiveTimeoutUntil(fd_, nextSend)) {
                if (sent < std::size(kSendAt))
                    continue;
                return std::nullopt;
            }
            sockaddr_in sender{};
            const ssize_t length =
                platform::ReceiveFrom(fd_, buffer.data(), buffer.size(), &sender);
            if (length < 0)
                continue;  // the time-out before the next send, or an ICMP error: go on
            const stun::Endpoint source = FromSocketAddress(sender);
            const stun::ParsedAnswer parsed =
                stun::ParseBindingAnswer(std::span(buffer.data(), static_cast<size_t>(length)), id);
            // Datagrams that do not parse as an answer for this id are skipped and the wait
            // resumes, so stray traffic cannot end the exchange.
            if (parsed.error != stun::AnswerError::None)
                continue;
            // A success counts only when it comes from `from`, the endpoint the caller expects to
            // answer, which may differ from `to`. An error answer is also taken from `to`.
            // Anything else is ignored until the deadline.
            if (source == from || (!parsed.answer.success && source == to))
                return parsed.answer;
        }
    }

    // Returns nullopt only when the second socket cannot be opened, true when the token arrives on
    // fd_, and false when it has not arrived by the 1 s wait.
    std::optional<bool> Hairpin(stun::Endpoint mapped) override {
        const int sender = platform::OpenUdpSocket();
        if (sender < 0)
            return std::nullopt;
        std::array<uint8_t, kHairpinTokenSize> token;
        for (uint8_t& byte : token)
            byte = static_cast<uint8_t>(random_());
        const sockaddr_in destination = ToSocketAddress(mapped);
        const Clock::time_point start = Clock::now();
        size_t sent = 0;
        std::array<uint8_t, kReceiveBuffer> buffer;
        bool cameBack = false;
        while (!cameBack) {
            if (sent < std::size(kHairpinSendAt) && Clock::now() >= start + kHairpinSendAt[sent]) {
                [[maybe_unused]] const ssize_t n =
                    platform::SendTo(sender, token.data(), token.size(), destination);
                ++sent;
            }
            const Clock::time_point until = sent < std::size(kHairpinSendAt)
                                                ? start + kHairpinSendAt[sent]
                                                : start + kHairpinWait;
            // The deadline is set on fd_, the socket that receives, not on the sending socket.
            if (!platform::SetReceiveTimeoutUntil(fd_, until)) {
                if (sent < std::size(kHairpinSendAt))
                    continue;
                break;
            }
            sockaddr_in from{};
            // A failed read gives a negative length, which never equals the token size, so a
            // time-out simply loops back.
            const ssize_t length = platform::ReceiveFrom(fd_, buffer.data(), buffer.size(), &from);
            // Only the token counts: a late STUN answer may still arrive meanwhile.
            cameBack = length == static_cast<ssize_t>(token.size()) &&
                       std::equal(token.begin(), token.end(), buffer.begin());
        }
        // Reached on every path after the second socket opened, whether or not the token came
        // back.
        platform::CloseSocket(sender);
        return cameBack;
    }

private:
    int fd_;
    std::random_device random_;
};

}  // namespace

// Both early failures return a NatDiscovery that carries only a note; the socket closes with
// `exchange` on return.
NatDiscovery DiscoverNatThrough(const std::string& host, uint16_t port) {
    NatDiscovery failed;
    in_addr address{};
    if (!platform::ResolveIPv4(host, &address)) {
        failed.notes.push_back("STUN: " + host + " does not resolve");
        return failed;
    }
    UdpStunExchange exchange;
    const uint16_t localPort = exchange.Bind();
    if (localPort == 0) {
        failed.notes.push_back("STUN: no UDP socket");
        return failed;
    }
    // The address this computer uses toward the server, paired with the bound port, gives
    // DiscoverNat this side's endpoint.
    const uint32_t own = platform::SourceAddressFor(address.s_addr);
    stun::Endpoint local;
    std::memcpy(local.address.data(), &own, 4);
    local.port = localPort;
    stun::Endpoint server;
    std::memcpy(server.address.data(), &address.s_addr, 4);
    server.port = port;
    return DiscoverNat(exchange, server, local);
}

}  // namespace diagnosis
