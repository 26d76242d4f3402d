// A probe flood on the tracker from many loopback source addresses (one socket that picks each
// datagram's source with IP_PKTINFO), with one well-behaved prober beside it.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "stress_net.h"
#include "stress_scenarios.h"
#include "stress_server.h"
#include "stress_wire.h"

namespace stress {
namespace {

// Each source is an offset from this value: source s sends as LoopbackAddress(kFirstSource + s),
// and CountAnswers recovers s from the low 24 bits of an answer's destination. 16384 sources
// therefore span kFirstSource to kFirstSource + 0x3fff.
constexpr uint32_t kFirstSource = 0x020000;  // 127.2.0.0 on
// kRate and kBurst are passed to the server as its per-source limit, and they also set the pass
// mark: a run of s seconds allows kBurst + kRate * (s + 1) answers to one source, 130 for a 10 s
// run.
constexpr double kRate = 10;                 // answers per second per source
constexpr double kBurst = 20;
// The number of probes handed to a single sendmmsg call; every pass fills all 64, however little
// time is left.
constexpr int kBatch = 64;
// The size of each probe; sent times this is the byte count that answer bytes must not exceed.
constexpr int kRequestBytes = 28;

struct FloodSettings {
    int sources = 4096;
    std::chrono::seconds duration{10};
    double maxPerSecond = 50000;  // keeps the sender from taking the whole machine
    // Past what the server can take in, the kernel drops probes at random when the socket's
    // queue is full, the prober's as much as the flood's: nothing the server can choose.
    bool overload = false;
};

// Per-source tallies, indexed by source number and sized by RunOnce before either thread starts.
// Only the sender writes sent, and only the counter thread writes answered and the totals.
struct FloodCounts {
    std::vector<uint64_t> sent, answered;
    uint64_t answerBytes = 0;
    uint64_t strayAnswers = 0;  // to an address that sent nothing
};

// One UDP socket shared by the sender and the counter. With IP_PKTINFO, each datagram sent carries
// its own source address, and each datagram received reports the address it was sent to.
int FloodSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    // Asks for a 32 MiB receive queue. SO_RCVBUFFORCE needs privilege, so when it fails the plain
    // SO_RCVBUF is tried, which the kernel caps at its own maximum.
    int buffer = 32 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Bound to every local address: the answers come back to whichever 127.x.y.z sent.
    sockaddr_in any{};
    // Address and port are left zero: the socket accepts on every local address, and the kernel
    // chooses the one port that all sources send from.
    any.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    // A 200 ms receive time-out makes recvmsg return, so CountAnswers rechecks its stop flag even
    // when no answers arrive.
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends probes round the sources, in batches, at no more than the set rate.
void Flood(int fd, uint16_t port, const FloodSettings& settings, FloodCounts& counts) {
    // One probe body with tag 0xf1 is shared by every message; only the source address differs
    // between them.
    const Bytes probe = ProbeRequest(0xf1);
    sockaddr_in tracker = platform::MakeAddress(LoopbackAddress(1), port);
    mmsghdr messages[kBatch] = {};
    iovec iov[kBatch];
    // Each of the 64 messages needs its own control buffer, because sendmmsg reads all of them in
    // one call.
    alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(in_pktinfo))];
    const auto start = Clock::now();
    uint64_t total = 0;
    size_t next = 0;
    while (Clock::now() - start < settings.duration) {
        // Pacing is checked once per batch: at 50000/s, once more than 25000 probes have gone out
        // by 0.5 s, the sender sleeps in 1 ms steps until the clock catches up.
        if (total > SecondsSince(start) * settings.maxPerSecond) {
            std::this_thread::sleep_for(Millis(1));
            continue;
        }
        for (int k = 0; k < kBatch; ++k) {
            // Round robin: with 4096 sources, probe 4096 goes back to source 0, so the sources'
            // counts never differ by more than one.
            const size_t source = next++ % counts.sent.size();
            iov[k] = {const_cast<uint8_t*>(probe.data()), probe.size()};
            msghdr& m = messages[k].msg_hdr;
            m = {};
            m.msg_name = &tracker;
            m.msg_namelen = sizeof tracker;
            m.msg_iov = &iov[k];
            m.msg_iovlen = 1;
            m.msg_control = control[k];
            m.msg_controllen = sizeof control[k];
            cmsghdr* c = CMSG_FIRSTHDR(&m);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            // ipi_spec_dst sets the datagram's source address; ipi_ifindex stays zero, which
            // leaves the choice of interface to the kernel.
            info.ipi_spec_dst = LoopbackAddress(kFirstSource + static_cast<uint32_t>(source));
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
            // A probe is counted when it is put in the batch, before sendmmsg reports how many of
            // the batch actually went out.
            counts.sent[source]++;
        }
        int done = sendmmsg(fd, messages, kBatch, 0);
        // A failed call (-1) adds nothing; a partial send adds only the messages the kernel
        // accepted.
        total += done > 0 ? static_cast<uint64_t>(done) : 0;
    }
}

// Counts the answers by the address they were sent to.
void CountAnswers(int fd, const std::atomic<bool>& stop, FloodCounts& counts) {
    uint8_t data[64];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    while (!stop.load()) {
        iovec iov{data, sizeof data};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        // Returns -1 after the 200 ms time-out when nothing has arrived; the loop then only
        // rechecks stop.
        ssize_t n = recvmsg(fd, &m, 0);
        if (n < 0)
            continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO)
                continue;
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            // ipi_addr is the datagram's destination; keeping its low 24 bits puts 127.x.y.z into
            // the same form as kFirstSource.
            const uint32_t host = ntohl(info.ipi_addr.s_addr) & 0xffffffu;
            // Any destination below kFirstSource or past the last source counts as stray.
            if (host >= kFirstSource && host - kFirstSource < counts.answered.size())
                counts.answered[host - kFirstSource]++;
            else
                counts.strayAnswers++;
            counts.answerBytes += static_cast<uint64_t>(n);
        }
    }
}

// What the prober saw: probes sent, probes answered, and the round-trip time in ms of each
// answered one.
struct ProberTally {
    int sent = 0;
    int answered = 0;
    std::vector<double> millis;
};

// A well-behaved prober from its own address: one probe every 100 ms, well within the rate,
// each waited for up to a second.
void Probe(uint16_t port, const std::atomic<bool>& stop, ProberTally& tally) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Bound to its own loopback address, so the server limits its rate apart from every flood
    // source.
    sockaddr_in local = platform::MakeAddress(LoopbackAddress(3), 0);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in tracker = platform::MakeAddress(LoopbackAddress(1), port);
    // Connecting the socket means recv only takes datagrams from the tracker's address and port.
    connect(fd, reinterpret_cast<sockaddr*>(&tracker), sizeof tracker);
    for (uint32_t tag = 1; !stop.load(); ++tag) {
        const Bytes probe = ProbeRequest(tag);
        const auto start = Clock::now();
        send(fd, probe.data(), probe.size(), 0);
        ++tally.sent;
        while (SecondsSince(start) < 1) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            uint8_t answer[64];
            ssize_t n = recv(fd, answer, sizeof answer, 0);
            // An answer counts only if it is 8 bytes long and bytes 4..7 repeat this probe's tag;
            // a late answer to an earlier probe is skipped and the wait goes on.
            if (n == 8 && std::memcmp(answer + 4, probe.data() + 4, 4) == 0) {
                ++tally.answered;
                tally.millis.push_back(SecondsSince(start) * 1000);
                break;
            }
        }
        // Keeps probes 100 ms apart from start to start; if the wait took longer than that, the
        // next probe is sent at once.
        std::this_thread::sleep_until(start + Millis(100));
    }
    close(fd);
}

Row RunOnce(const Settings& settings, const FloodSettings& flood) {
    const std::string name = Format("tracker flood%s: %d source addresses",
                                    flood.overload ? " past capacity" : "", flood.sources);
    ServerChild server;
    if (!server.Start(settings.server, {"--tracker-rate", Format("%g", kRate), "--tracker-burst",
                                        Format("%g", kBurst)}))
        return ServerFailed(name, "did not start");
    FloodCounts counts;
    counts.sent.assign(flood.sources, 0);
    counts.answered.assign(flood.sources, 0);
    int fd = FloodSocket();
    std::atomic<bool> stop{false}, stopProber{false};
    // The counter starts before the flood, so answers to the first batch are not missed.
    std::thread receiver(CountAnswers, fd, std::cref(stop), std::ref(counts));
    ProberTally prober;
    std::thread legit(Probe, server.tracker, std::cref(stopProber), std::ref(prober));
    const auto start = Clock::now();
    Flood(fd, server.tracker, flood, counts);
    const double seconds = SecondsSince(start);
    // Shutdown order: the prober is stopped and joined first, then 500 ms are left for answers
    // still in flight, then the counter is stopped; it notices within its 200 ms time-out. The
    // socket is closed only after both threads that use it have ended.
    stopProber = true;
    legit.join();
    std::this_thread::sleep_for(Millis(500));  // the last answers
    stop = true;
    receiver.join();
    close(fd);
    // Stats are read before Stop, while the server is still running.
    auto stats = server.Stats();
    const bool alive = server.Alive();
    const int status = server.Stop();

    uint64_t sent = 0, answered = 0, worst = 0, overSent = 0;
    for (size_t s = 0; s < counts.sent.size(); ++s) {
        sent += counts.sent[s];
        answered += counts.answered[s];
        worst = std::max(worst, counts.answered[s]);
        // A source answered more often than it was probed; even one such source fails
        // noAmplification.
        overSent += counts.answered[s] > counts.sent[s] ? 1 : 0;
    }
    // The prober's own time-slack: a second of refill beyond the flood's duration.
    const double allowed = kBurst + kRate * (seconds + 1);
    const uint64_t requestBytes = sent * kRequestBytes;
    // Only the busiest source is compared, so a single source over the allowance fails the run.
    const bool limitHolds = static_cast<double>(worst) <= allowed;
    const bool noAmplification = counts.answerBytes <= requestBytes && overSent == 0;
    // The prober must have sent at least once, and each of its probes must have been answered
    // within its second.
    const bool legitOk = prober.sent > 0 && prober.answered == prober.sent;
    return {name,
            Format("%llu probes in %.1f s (%.0f/s) round %d addresses in 127.2.0.0/16, rate %g/s "
                   "burst %g per source; one prober from 127.0.0.3 every 100 ms",
                   static_cast<unsigned long long>(sent), seconds, sent / seconds, flood.sources,
                   kRate, kBurst),
            Format("most answers to one source %llu (allowed %.0f); answers %llu (%.1f%% of "
                   "probes), %.2f MB back for %.2f MB in; server answered %llu, rate-limited "
                   "%llu; prober %d of %d answered, median %.2f ms; %s (exit %d)",
                   static_cast<unsigned long long>(worst), allowed,
                   static_cast<unsigned long long>(answered),
                   100.0 * answered / std::max<uint64_t>(sent, 1), counts.answerBytes / 1e6,
                   requestBytes / 1e6, static_cast<unsigned long long>(stats["tracker_probes"]),
                   static_cast<unsigned long long>(stats["tracker_rate_limited"]), prober.answered,
                   prober.sent, Median(prober.millis), alive ? "kept running" : "died", status),
            flood.overload ? "limit holds per source; answer bytes never above request bytes; "
                             "server keeps running (prober's share reported, not judged)"
                           : "limit holds per source; answer bytes never above request bytes; "
                             "every prober probe answered",
            Judge(limitHolds && noAmplification && (legitOk || flood.overload) && alive &&
                  status == 0)};
}

}  // namespace

// In quick mode, a single 3 s run over 1024 sources at up to 20000 probes/s. Otherwise, three
// runs: 4096 sources, then 16384, then 16384 at up to 400000/s marked as overload.
std::vector<Row> RunUdpFlood(const Settings& settings) {
    FloodSettings flood;
    if (settings.quick) {
        flood.sources = 1024;
        flood.duration = std::chrono::seconds(3);
        flood.maxPerSecond = 20000;
        return {RunOnce(settings, flood)};
    }
    FloodSettings many = flood;
    many.sources = 16384;
    FloodSettings overload = many;
    overload.maxPerSecond = 400000;
    overload.overload = true;
    return {RunOnce(settings, flood), RunOnce(settings, many), RunOnce(settings, overload)};
}

}  // namespace stress
