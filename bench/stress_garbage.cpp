// Garbage on every role: random bytes, heads cut short or far too long, envelopes that do not
// unscramble, random datagrams. The server must keep serving, log nothing per byte and keep its
// memory flat.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "stress_net.h"
#include "stress_scenarios.h"
#include "stress_server.h"
#include "stress_wire.h"

namespace stress {
namespace {

constexpr uint32_t kFirstSender = 0x000200;  // 127.0.2.0 on
// Sender threads, each connecting from its own loopback address kFirstSender + index.
constexpr int kSenders = 8;
// The resident memory growth allowed between the warm-up fifth and the rest of the run.
constexpr double kFlatSlackMiB = 1;

// Indexes the ports array in SendGarbage, whose order must stay home, agent, relay.
enum Port { kHome, kAgent, kRelay };

// A named kind of garbage: the port it goes to and a generator that draws from the sender's random
// engine.
struct GarbageCase {
    const char* name;
    Port port;
    std::function<Bytes(std::mt19937&)> make;
};

// Gives a random length from min to max inclusive, filled with random bytes; min must not exceed
// max. For example, (1, 64) gives 1 to 64 bytes.
Bytes Random(std::mt19937& random, size_t min, size_t max) {
    Bytes bytes(min + random() % (max - min + 1));
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Keeps a random prefix of 1 to size-1 bytes, so the result is never whole and never empty. The
// input needs at least 2 bytes.
Bytes CutShort(Bytes bytes, std::mt19937& random) {
    bytes.resize(1 + random() % (bytes.size() - 1));
    return bytes;
}

// Built once on the first call, even when several senders call it at once, as C++ guarantees for
// function statics. The order fixes which case a sender's counter i picks.
const std::vector<GarbageCase>& Cases() {
    static const std::vector<GarbageCase> cases = {
        {"home random", kHome, [](auto& r) { return Random(r, 1, 16384); }},
        {"home head cut short", kHome,
         [](auto& r) {
             // A complete request head cut at a random point, so the blank line that ends the head
             // never arrives.
             return CutShort(Text("GET /index.html HTTP/1.1\r\nHost: www.plix.example\r\n"
                                  "Accept: */*\r\n\r\n"),
                             r);
         }},
        {"home oversize head", kHome,
         [](auto&) { return Text("GET / HTTP/1.1\r\nX-Big: " + std::string(65536, 'x')); }},
        {"home control bytes in head", kHome,
         [](auto&) { return Text(std::string("GET /\x01\x7f HTTP/1.1\r\nA:\x02\r\n\r\n", 26)); }},
        {"home huge body announced", kHome,
         [](auto& r) {
             // Announces a body far larger than what follows, then sends at most 4096 random
             // bytes.
             Bytes b = Text("POST / HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n");
             Bytes body = Random(r, 1, 4096);
             b.insert(b.end(), body.begin(), body.end());
             return b;
         }},
        {"home pipelined, never read", kHome,
         [](auto&) {
             // 300 requests of 18 bytes each, 5400 bytes back to back, sent in one go.
             std::string many;
             for (int i = 0; i < 300; ++i)
                 many += "GET / HTTP/1.1\r\n\r\n";
             return Text(many);
         }},
        {"agent random", kAgent, [](auto& r) { return Random(r, 1, 64); }},
        {"agent probe cut short", kAgent, [](auto& r) { return CutShort(ProbeRequest(1), r); }},
        {"agent wrong magic", kAgent,
         [](auto&) {
             // A valid probe with only its fourth byte changed.
             Bytes probe = ProbeRequest(1);
             probe[3] = 4;
             return probe;
         }},
        {"agent long", kAgent, [](auto& r) { return Random(r, 29, 8192); }},
        {"relay random", kRelay, [](auto& r) { return Random(r, 1, 8192); }},
        {"relay broken envelope", kRelay, [](auto& r) { return BrokenEnvelope(r()); }},
        {"relay envelope cut short", kRelay,
         [](auto& r) { return CutShort(StepExchange(WireForm::Envelope, r())[5], r); }},
        {"relay POST head cut short", kRelay,
         [](auto& r) { return CutShort(StepExchange(WireForm::Http, 0)[0], r); }},
        {"relay oversize POST head", kRelay,
         [](auto&) { return Text("POST /service HTTP/1.1\r\nX-Big: " + std::string(8192, 'y')); }},
    };
    return cases;
}

// Counters shared by all sender threads; they are atomic because every thread adds to them.
struct GarbageTally {
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> datagrams{0};
};

// One sender: the cases in turn, each on a new connection that it then drops in one of three
// ways (reads the answer, closes, resets).
void SendGarbage(const ServerChild& server, int index, const std::atomic<bool>& stop,
                 GarbageTally& tally) {
    // Each sender has a fixed seed, so a run repeats exactly, and each sender gets a different
    // stream.
    std::mt19937 random(1000 + index);
    const uint16_t ports[] = {server.home, server.agent, server.relay};
    const in_addr source = LoopbackAddress(kFirstSender + static_cast<uint32_t>(index));
    // Starting at its own index staggers the senders so that different cases run at once. i
    // advances whether or not the connection works.
    for (size_t i = static_cast<size_t>(index); !stop.load(); ++i) {
        const GarbageCase& c = Cases()[i % Cases().size()];
        Bytes bytes = c.make(random);
        // A failed connect is skipped and not counted, and that case is not retried.
        int fd = ConnectFrom(source, ports[c.port], Millis(500));
        if (fd < 0)
            continue;
        SendAll(fd, bytes.data(), bytes.size());  // the server may close before taking it all
        // The way of dropping changes once per full pass over the cases: pass 0 reads to close,
        // pass 1 closes, pass 2 resets, and then it repeats. With 15 cases, i = 20 falls in pass 1
        // and is closed.
        switch (i / Cases().size() % 3) {
            case 0:
                ReceiveUntilClosed(fd, nullptr, 0);
                close(fd);
                break;
            case 1:
                close(fd);
                break;
            default:
                CloseWithReset(fd);
                break;
        }
        // bytes counts what was generated, not what the server took before it closed.
        tally.connections++;
        tally.bytes += bytes.size();
    }
}

// One UDP sender: bursts of 100 datagrams, then a 10 ms pause. Every tenth datagram is cut to
// empty or 28 bytes; the rest are 1 to 1472 random bytes.
void SendDatagrams(const ServerChild& server, const std::atomic<bool>& stop, GarbageTally& tally) {
    std::mt19937 random(99);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in tracker = platform::MakeAddress(LoopbackAddress(1), server.tracker);
    while (!stop.load()) {
        for (int i = 0; i < 100; ++i) {
            Bytes datagram = Random(random, 1, 1472);
            if (i % 10 == 0)
                datagram.resize(random() % 2 == 0 ? 0 : 28);  // empty, or probe-sized garbage
            sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&tracker),
                   sizeof tracker);
            tally.datagrams++;
        }
        std::this_thread::sleep_for(Millis(10));
    }
    close(fd);
}

// Each role still answers a well-behaved request.
bool EveryRoleAnswers(const ServerChild& server) {
    const in_addr source = LoopbackAddress(3);
    int fd = ConnectFrom(source, server.home, Millis(3000));
    const std::string get = "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";
    std::vector<uint8_t> reply;
    // Only the first 12 bytes of the reply are kept, enough to compare the start of the status
    // line.
    bool home = fd >= 0 && SendAll(fd, get.data(), get.size()) &&
                ReceiveUntilClosed(fd, &reply, 12) &&
                std::string(reply.begin(), reply.end()) == "HTTP/1.1 200";
    close(fd);
    fd = ConnectFrom(source, server.agent, Millis(3000));
    Bytes probe = ProbeRequest(5);
    // The probe must get at least 8 bytes back before the 3-second time-out.
    bool agent = fd >= 0 && SendAll(fd, probe.data(), probe.size()) && ReceiveExactly(fd, 8);
    close(fd);
    fd = ConnectFrom(source, server.relay, Millis(3000));
    bool relay = fd >= 0;
    // Each step must come back with as many bytes as it sent before the next step goes out, and &&
    // stops at the first failure.
    for (const Bytes& step : StepExchange(WireForm::Envelope, 5))
        relay = relay && SendAll(fd, step.data(), step.size()) && ReceiveExactly(fd, step.size());
    close(fd);
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in tracker = platform::MakeAddress(LoopbackAddress(1), server.tracker);
    // A 2-second receive time-out, so a lost answer gives false instead of blocking.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connect(fd, reinterpret_cast<sockaddr*>(&tracker), sizeof tracker);
    send(fd, probe.data(), probe.size(), 0);
    uint8_t answer[64];
    // The tracker's answer must be a single datagram of exactly 8 bytes.
    bool udp = recv(fd, answer, sizeof answer, 0) == 8;
    close(fd);
    return home && agent && relay && udp;
}

}  // namespace

// Runs the garbage senders and one datagram sender for 5 s in a quick run or 30 s otherwise,
// sampling memory as it goes. Afterwards it checks log growth, whether the server is alive and its
// exit status, and that every role still answers.
std::vector<Row> RunGarbage(const Settings& settings) {
    const char* name = "garbage on every role";
    ServerChild server;
    if (!server.Start(settings.server, {}))
        return {ServerFailed(name, "did not start")};
    const auto duration = std::chrono::seconds(settings.quick ? 5 : 30);
    std::atomic<bool> stop{false};
    GarbageTally tally;
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.emplace_back(SendGarbage, std::cref(server), i, std::cref(stop), std::ref(tally));
    senders.emplace_back(SendDatagrams, std::cref(server), std::cref(stop), std::ref(tally));
    // Memory after the first fifth (pools and caches warmed up) against the rest of the run.
    const uint64_t linesBefore = server.LogLines();
    const auto start = Clock::now();
    uint64_t warm = 0, peak = 0;
    while (Clock::now() - start < duration) {
        std::this_thread::sleep_for(Millis(250));
        uint64_t rss = server.ResidentKiB();
        // Samples in the first fifth (6 s of a 30 s run) raise warm, and later ones raise peak;
        // growth is peak minus warm.
        if (Clock::now() - start < duration / 5)
            warm = std::max(warm, rss);
        else
            peak = std::max(peak, rss);
    }
    // The senders stop and are joined before the check, so their load does not compete with
    // EveryRoleAnswers.
    stop = true;
    for (auto& t : senders)
        t.join();
    const uint64_t logged = server.LogLines() - linesBefore;
    const bool answers = EveryRoleAnswers(server);
    const bool alive = server.Alive();
    // Stop's exit status counts as well: "no crash" needs the server alive and exiting with 0.
    const int status = server.Stop();
    // For example, warm 20480 KiB and peak 21504 KiB give 1.0 MiB, which is still within
    // kFlatSlackMiB.
    const double growthMiB = (static_cast<double>(peak) - static_cast<double>(warm)) / 1024;
    // Two rows. The first is judged on survival, answers and zero log lines; the memory row is
    // left unjudged in a quick run by JudgeMemory.
    return {
        {name,
         Format("%d senders for %lld s, %zu kinds of garbage on home, agent and relay in turn "
                "(each connection then read, closed or reset), random datagrams to the tracker",
                kSenders, static_cast<long long>(duration.count()), Cases().size()),
         Format("%llu connections, %.1f MiB sent, %llu datagrams; %s; every role answers after: "
                "%s; %llu log lines during the run",
                static_cast<unsigned long long>(tally.connections.load()),
                tally.bytes.load() / 1048576.0,
                static_cast<unsigned long long>(tally.datagrams.load()),
                alive && status == 0 ? "no crash" : "server died", answers ? "yes" : "no",
                static_cast<unsigned long long>(logged)),
         "no crash, still serving, nothing logged per byte or connection",
         Judge(alive && status == 0 && answers && logged == 0)},
        {"garbage: memory",
         "VmRSS sampled every 0.25 s: the first fifth of the run against the rest",
         Format("%.1f MiB warm, %.1f MiB peak later (%+.2f MiB)", warm / 1024.0, peak / 1024.0,
                growthMiB),
         "flat (within 1 MiB)", JudgeMemory(settings, growthMiB <= kFlatSlackMiB)}};
}

}  // namespace stress
