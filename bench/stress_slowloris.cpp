// Slow senders: connections from a few addresses that trickle one byte a second into the home
// page, the agent and the relay, up to the connection cap, while well-behaved clients from other
// addresses go on with their exchanges.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "stress_net.h"
#include "stress_scenarios.h"
#include "stress_server.h"
#include "stress_wire.h"

namespace stress {
namespace {

// Role numbers index the ports, the payloads, the role names and the tallies; kRoles is their
// count.
enum Role { kHome = 0, kAgent = 1, kRelay = 2, kRoles = 3 };
constexpr const char* kRoleNames[kRoles] = {"home", "agent", "relay"};

// Run allows at most t × 2000 connect attempts after t seconds, and no more than 2000 in a single
// round.
constexpr int kOpensPerSecond = 2000;
// Drain waits at most one tick for events, which sets how often Run loops.
constexpr Millis kTick(50);
constexpr Millis kClientTimeout(5000);         // the client's own receive time-out
constexpr uint32_t kFirstAttacker = 0x000002;  // 127.0.0.2 on
constexpr uint32_t kFirstClient = 0x000100;    // 127.0.1.0 on

// The defaults are the full run's first case: one attacking address, 10000 slow connections, six
// clients, a 7 s ramp and 30 s measured.
struct SlowSettings {
    int attackSources = 1;
    int attackConnections = 10000;
    int clients = 6;
    std::chrono::seconds ramp{7};
    std::chrono::seconds measured{30};
    std::vector<std::string> serverOptions;
};

// What a slow sender trickles: never a whole request (the home page's head never ends, the
// relay's piece message is long) except the agent's probe, which takes 28 seconds.
class SlowPayloads {
public:
    SlowPayloads() {
        home_ = "GET / HTTP/1.1\r\nHost: www.plix.example\r\n";
        slowHeader_ = "X-Slow: 1\r\n";
        Bytes probe = ProbeRequest(7);
        agent_.assign(probe.begin(), probe.end());
        Bytes piece = StepMessages()[5];
        relay_.assign(piece.begin(), piece.end());
    }
    // For home, bytes past the request head repeat the slow header without end, so no blank line
    // ever comes: index home_.size() + 13 gives slowHeader_[13 % 11], the 'S'. Agent and relay
    // bytes wrap around their message, so a whole one is followed by its start again.
    char At(int role, size_t index) const {
        if (role == kHome) {
            return index < home_.size() ? home_[index]
                                        : slowHeader_[(index - home_.size()) % slowHeader_.size()];
        }
        const std::string& bytes = role == kAgent ? agent_ : relay_;
        return bytes[index % bytes.size()];
    }

private:
    std::string home_, slowHeader_, agent_, relay_;
};

// fd -1 marks a free place; sent both counts bytes delivered and indexes the payload; opened is
// when the connect was started.
struct SlowConnection {
    int fd = -1;
    int role = 0;
    size_t sent = 0;
    Clock::time_point opened;
};

// The attackers: one loop keeps up to `count` slow connections, opening new ones (at a bounded
// pace) for those the server closes or turns away.
class SlowAttack {
public:
    // Ports are copied here, so the server must have started before the attack is built.
    SlowAttack(const ServerChild& server, const SlowSettings& settings)
        : ports_{server.home, server.agent, server.relay},
          sources_(settings.attackSources),
          connections_(settings.attackConnections) {}

    // Each round opens what the budget allows, waits up to one tick for the server to send or
    // close, and once a second sends one byte on every connection. Every socket is closed after
    // stop is set.
    void Run(const std::atomic<bool>& stop) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        const auto start = Clock::now();
        auto nextByte = start;
        while (!stop.load()) {
            // Attempts owed so far: at 1.5 s, 3000 are allowed, and with 2600 tries made 400 may
            // be started. Failed starts count in tries_, so running out of descriptors still uses
            // the budget.
            const auto allowed = static_cast<uint64_t>(SecondsSince(start) * kOpensPerSecond);
            OpenSome(static_cast<int>(
                std::min<uint64_t>(allowed - std::min(allowed, tries_), kOpensPerSecond)));
            Drain();
            if (Clock::now() >= nextByte) {
                SendOneByteEach();
                // Advancing from the previous target rather than from now lets rounds that fell
                // behind run back to back until the schedule is met.
                nextByte += std::chrono::seconds(1);
            }
        }
        for (SlowConnection& c : connections_) {
            if (c.fd >= 0)
                close(c.fd);
        }
        close(epoll_);
    }

    uint64_t Opened() const { return opened_; }
    uint64_t ClosedByServer() const { return closedByServer_; }
    int MaxHeld() const { return maxHeld_; }

private:
    // One pass at most, resuming where the last ended; a connection's role and source follow its
    // place: place 25 with 20 sources is an agent connection from host 7, that is 127.0.0.7.
    void OpenSome(int budget) {
        for (size_t i = 0; i < connections_.size() && budget > 0; ++i) {
            SlowConnection& c = connections_[next_++ % connections_.size()];
            if (c.fd >= 0)
                continue;
            const size_t index = &c - connections_.data();
            c.role = static_cast<int>(index % kRoles);
            c.fd = StartConnect(LoopbackAddress(kFirstAttacker + index % sources_), ports_[c.role]);
            --budget;
            ++tries_;
            // A failed start still uses up budget; its place stays free for a later round.
            if (c.fd < 0)
                continue;
            c.sent = 0;
            c.opened = Clock::now();
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = index;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
            ++opened_;
        }
    }

    // Reads what the server sent; a close (or reset) frees the place for a new connection.
    void Drain() {
        epoll_event events[512];
        int n = epoll_wait(epoll_, events, 512, static_cast<int>(kTick.count()));
        for (int k = 0; k < n; ++k) {
            SlowConnection& c = connections_[events[k].data.u64];
            char buffer[1024];
            ssize_t got = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0 || (got < 0 && errno == EAGAIN))
                continue;
            close(c.fd);
            c.fd = -1;
            ++closedByServer_;
        }
    }

    // MSG_DONTWAIT: with the send buffer full, sent stays unchanged and the same byte is tried
    // again a second later.
    void SendOneByteEach() {
        const auto now = Clock::now();
        int held = 0;
        for (SlowConnection& c : connections_) {
            if (c.fd < 0)
                continue;
            char byte = payloads_.At(c.role, c.sent);
            if (send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                ++c.sent;
            // Held: open long enough that a turned-away connection would have been noticed.
            held += now - c.opened > std::chrono::seconds(2) ? 1 : 0;
        }
        maxHeld_ = std::max(maxHeld_, held);
    }

    const uint16_t ports_[kRoles];
    const int sources_;
    std::vector<SlowConnection> connections_;
    SlowPayloads payloads_;
    int epoll_ = -1;
    size_t next_ = 0;
    uint64_t tries_ = 0;
    uint64_t opened_ = 0;
    uint64_t closedByServer_ = 0;
    int maxHeld_ = 0;
};

// The well-behaved side: whole exchanges as the client makes them, one after another.
struct ClientTally {
    std::mutex mutex;
    int attempts[kRoles] = {};
    int completed[kRoles] = {};
    std::vector<double> millis[kRoles];

    void Add(int role, bool ok, double ms) {
        std::lock_guard lock(mutex);
        ++attempts[role];
        if (ok) {
            ++completed[role];
            millis[role].push_back(ms);
        }
    }
};

// The server is asked to close after replying; 16 kept bytes are enough to check the 12-character
// status prefix.
bool HomeExchange(int fd) {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: www.plix.example\r\nConnection: close\r\n\r\n";
    std::vector<uint8_t> reply;
    return SendAll(fd, request.data(), request.size()) && ReceiveUntilClosed(fd, &reply, 16) &&
           std::string(reply.begin(), reply.end()).starts_with("HTTP/1.1 200");
}

// Success is any 8 reply bytes within the time-out; their content is not checked.
bool AgentExchange(int fd) {
    Bytes probe = ProbeRequest(42);
    return SendAll(fd, probe.data(), probe.size()) && ReceiveExactly(fd, 8);
}

// Each step must come back as exactly as many bytes as were sent; their content is not compared.
bool RelayExchange(int fd, const std::vector<Bytes>& steps) {
    for (const Bytes& step : steps) {
        if (!SendAll(fd, step.data(), step.size()) || !ReceiveExactly(fd, step.size()))
            return false;
    }
    return true;
}

// One source address per client; each exchange gets a new connection, and its measured time
// includes the connect. A failed connect counts as an attempt that did not complete.
void WellBehavedClient(const ServerChild& server, int index, Clock::time_point end,
                       ClientTally& tally) {
    const uint16_t ports[kRoles] = {server.home, server.agent, server.relay};
    const std::vector<Bytes> steps = StepExchange(WireForm::Plain, 0);
    const in_addr source = LoopbackAddress(kFirstClient + static_cast<uint32_t>(index));
    // Starting at the client's index spreads the roles: client 4 begins with an agent exchange (4
    // % 3 = 1).
    for (int i = index; Clock::now() < end; ++i) {
        const int role = i % kRoles;
        const auto start = Clock::now();
        int fd = ConnectFrom(source, ports[role], kClientTimeout);
        bool ok = fd >= 0 && (role == kHome    ? HomeExchange(fd)
                              : role == kAgent ? AgentExchange(fd)
                                               : RelayExchange(fd, steps));
        if (fd >= 0)
            close(fd);
        tally.Add(role, ok, SecondsSince(start) * 1000);
        std::this_thread::sleep_for(Millis(50));
    }
}

// Clients start only after the ramp, so slow connections have built up first. Server counters are
// read before Stop, since Stats needs a running child to answer SIGUSR1; on time-out its map is
// empty and each counter reads as 0. The verdict rests on the clients and the server's exit only.
Row RunOnce(const Settings& settings, const SlowSettings& slow) {
    const std::string name = Format("slowloris: %d attacking address%s", slow.attackSources,
                                    slow.attackSources == 1 ? "" : "es");
    ServerChild server;
    if (!server.Start(settings.server, slow.serverOptions))
        return ServerFailed(name, "did not start");
    std::atomic<bool> stop{false};
    SlowAttack attack(server, slow);
    // attack and stop are captured by reference; both outlive the thread, which is joined before
    // RunOnce returns.
    std::thread attacker([&] { attack.Run(stop); });
    std::this_thread::sleep_for(slow.ramp);
    ClientTally tally;
    const auto end = Clock::now() + slow.measured;
    std::vector<std::thread> clients;
    for (int i = 0; i < slow.clients; ++i)
        clients.emplace_back(WellBehavedClient, std::cref(server), i, end, std::ref(tally));
    for (auto& t : clients)
        t.join();
    stop = true;
    attacker.join();
    auto stats = server.Stats();
    const bool alive = server.Alive();
    const int status = server.Stop();

    int attempts = 0, completed = 0;
    std::string perRole;
    for (int r = 0; r < kRoles; ++r) {
        attempts += tally.attempts[r];
        completed += tally.completed[r];
        perRole += Format("%s%s %d/%d, median %.1f ms", r == 0 ? "" : "; ", kRoleNames[r],
                          tally.completed[r], tally.attempts[r], Median(tally.millis[r]));
    }
    return {name,
            Format("%d slow connections wanted (1 byte/s, home/agent/relay in turn, %d new per "
                   "second at most) from %d address%s; %d well-behaved clients from other "
                   "addresses, %lld s after a %lld s ramp",
                   slow.attackConnections, kOpensPerSecond, slow.attackSources,
                   slow.attackSources == 1 ? "" : "es", slow.clients,
                   static_cast<long long>(slow.measured.count()),
                   static_cast<long long>(slow.ramp.count())),
            Format("well-behaved %d of %d complete (%s); slow connections held at most %d, "
                   "closed or turned away %llu of %llu; server: rejected %llu at the cap, "
                   "%llu per source, %llu request time-outs; %s (exit %d)",
                   completed, attempts, perRole.c_str(), attack.MaxHeld(),
                   static_cast<unsigned long long>(attack.ClosedByServer()),
                   static_cast<unsigned long long>(attack.Opened()),
                   static_cast<unsigned long long>(stats["rejected"]),
                   static_cast<unsigned long long>(stats["rejected_per_source"]),
                   static_cast<unsigned long long>(stats["request_timeouts"]),
                   alive ? "kept running" : "died", status),
            "all well-behaved exchanges complete",
            Judge(attempts > 0 && completed == attempts && alive && status == 0)};
}

}  // namespace

// The short run makes one attack with scaled options and returns early; the full run attacks from
// one address, then from 20, each against the server's default options.
std::vector<Row> RunSlowloris(const Settings& settings) {
    SlowSettings one;
    if (settings.quick) {
        // The cap scaled down with the attack, so that one address could still take it all,
        // and the request time-out, so that it closes slow connections within the short run.
        one.attackConnections = 1500;
        one.serverOptions = {"--max-connections", "1500", "--request-timeout", "3"};
        one.ramp = std::chrono::seconds(2);
        one.measured = std::chrono::seconds(5);
        return {RunOnce(settings, one)};
    }
    SlowSettings many = one;
    many.attackSources = 20;
    return {RunOnce(settings, one), RunOnce(settings, many)};
}

}  // namespace stress
