// Load generator for the relay and the tracker on loopback.
//   relay_bench relay PORT [--connections C] [--seconds S] [--threads T] [--size B]
//   relay_bench tracker PORT [--sockets K] [--seconds S] [--threads T]
// relay: C connections each send a piece and wait for as many bytes back, over and over.
// Sizes cycle through the seven step messages (68 70 5 5 17 525 9) unless --size is given.
// tracker: K UDP sockets each send a 28-byte probe and wait for the answer, over and over.
// Prints one line: "mode=... rate=N/s ...". Sends to 127.0.0.1 only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Command-line settings. connections applies to relay mode and sockets to tracker mode; size 0
// means cycling through kStepSizes.
struct Settings {
    std::string mode;
    uint16_t port = 0;
    int connections = 2000;
    int sockets = 64;
    double seconds = 5;
    int threads = 1;
    int size = 0;
};

constexpr int kStepSizes[] = {68, 70, 5, 5, 17, 525, 9};

// Set by main after the measured window. Workers check it between epoll waits, so each stops
// within one wait's time-out.
std::atomic<bool> g_stop{false};

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// One relay connection. step indexes kStepSizes, expected is the size of the piece in flight, and
// received counts the bytes echoed back so far.
struct RelayClient {
    int fd = -1;
    int step = 0;
    int expected = 0;
    int received = 0;
};

// Starts the next round trip: it picks the size (the fixed one, or the step's size, advancing
// step), resets the count and writes the whole piece. The socket is blocking, so a partial write
// ends the run. For example, step 8 picks kStepSizes[1] = 70.
void SendPiece(RelayClient& c, const Settings& s, const char* payload) {
    c.expected = s.size > 0 ? s.size : kStepSizes[c.step++ % 7];
    c.received = 0;
    if (write(c.fd, payload, c.expected) != c.expected) {
        std::fprintf(stderr, "short write\n");
        std::exit(1);
    }
}

// Opens count blocking connections and staggers their first steps by index so that sizes are
// mixed, then sends each one its first piece. After that it reads echoes and counts one completion
// whenever a connection has received at least as much as it sent.
void RelayWorker(const Settings& s, int count, std::atomic<uint64_t>& done) {
    int ep = epoll_create1(0);
    std::vector<RelayClient> clients(count);
    sockaddr_in addr = Loopback(s.port);
    // This buffer is static and shared by every worker thread. Only write() reads it, so its zero
    // bytes serve as the content of every piece.
    static char payload[4096];
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            std::perror("connect");
            std::exit(1);
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        clients[i].fd = fd;
        clients[i].step = i;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The epoll cookie is the client's index, used to find the client again when it wakes.
        ev.data.u32 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    for (auto& c : clients)
        SendPiece(c, s, payload);
    epoll_event events[512];
    char buffer[4096];
    uint64_t local = 0;
    while (!g_stop.load(std::memory_order_relaxed)) {
        int n = epoll_wait(ep, events, 512, 100);
        for (int i = 0; i < n; ++i) {
            RelayClient& c = clients[events[i].data.u32];
            // There is one read per readiness event, so a piece echoed in several segments takes
            // several events before received reaches expected.
            ssize_t r = read(c.fd, buffer, sizeof buffer);
            if (r <= 0) {
                std::fprintf(stderr, "relay closed a connection\n");
                std::exit(1);
            }
            c.received += static_cast<int>(r);
            if (c.received >= c.expected) {
                ++local;
                SendPiece(c, s, payload);
            }
        }
        // Completions are summed locally and added to the shared counter once per wait rather than
        // once per round trip, which keeps the atomic out of the inner loop.
        if (local > 0) {
            done.fetch_add(local, std::memory_order_relaxed);
            local = 0;
        }
    }
    for (auto& c : clients)
        close(c.fd);
    close(ep);
}

// Keeps a probe outstanding on each UDP socket. Every answer counts and prompts the next probe,
// and a sweep every 50 ms resends on any socket that has been quiet for more than 100 ms.
void TrackerWorker(const Settings& s, int count, std::atomic<uint64_t>& done) {
    int ep = epoll_create1(0);
    sockaddr_in addr = Loopback(s.port);
    uint8_t probe[28] = {0, 28, 3, 3};
    std::vector<int> fds(count);
    std::vector<Clock::time_point> sent(count);
    for (int i = 0; i < count; ++i) {
        fds[i] = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        // Connecting the UDP socket fixes its peer, so plain send and recv work and only datagrams
        // from the tracker's address arrive.
        connect(fds[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
        send(fds[i], probe, sizeof probe, 0);
        sent[i] = Clock::now();
    }
    epoll_event events[512];
    uint8_t buffer[64];
    uint64_t local = 0;
    auto lastSweep = Clock::now();
    while (!g_stop.load(std::memory_order_relaxed)) {
        int n = epoll_wait(ep, events, 512, 20);
        for (int i = 0; i < n; ++i) {
            int k = events[i].data.u32;
            // Drains all queued answers, since a resend can bring two answers and both count. The
            // non-blocking recv returns -1 once the queue is empty.
            while (recv(fds[k], buffer, sizeof buffer, 0) > 0)
                ++local;
            send(fds[k], probe, sizeof probe, 0);
            sent[k] = Clock::now();
        }
        auto now = Clock::now();
        if (now - lastSweep > std::chrono::milliseconds(50)) {
            // A lost probe or answer: send again rather than wait forever.
            for (int k = 0; k < count; ++k) {
                if (now - sent[k] > std::chrono::milliseconds(100)) {
                    send(fds[k], probe, sizeof probe, 0);
                    sent[k] = now;
                }
            }
            lastSweep = now;
        }
        done.fetch_add(local, std::memory_order_relaxed);
        local = 0;
    }
    for (int fd : fds)
        close(fd);
    close(ep);
}

// Parses MODE and PORT, then name-value pairs. An unknown name fails, and a trailing name without
// a value is ignored. Port 0, a thread count below 1 and a size outside 0..4096 (the payload
// buffer's size) are rejected.
bool ParseArgs(int argc, char** argv, Settings& s) {
    if (argc < 3)
        return false;
    s.mode = argv[1];
    s.port = static_cast<uint16_t>(std::atoi(argv[2]));
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--connections")
            s.connections = std::atoi(value);
        else if (name == "--sockets")
            s.sockets = std::atoi(value);
        else if (name == "--seconds")
            s.seconds = std::atof(value);
        else if (name == "--threads")
            s.threads = std::atoi(value);
        else if (name == "--size")
            s.size = std::atoi(value);
        else
            return false;
    }
    return (s.mode == "relay" || s.mode == "tracker") && s.port != 0 && s.threads > 0 &&
           s.size >= 0 && s.size <= 4096;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!ParseArgs(argc, argv, s)) {
        std::fprintf(stderr,
                     "usage: relay_bench relay|tracker PORT [--connections C] "
                     "[--sockets K] [--seconds S] [--threads T] [--size B]\n");
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    bool relay = s.mode == "relay";
    int total = relay ? s.connections : s.sockets;
    std::atomic<uint64_t> done{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < s.threads; ++t) {
        // Splits total as evenly as possible, and the first total % threads workers get one extra.
        // For example, 2000 connections over 3 threads gives 667, 667 and 666.
        int count = total / s.threads + (t < total % s.threads ? 1 : 0);
        workers.emplace_back(relay ? RelayWorker : TrackerWorker, std::cref(s), count,
                             std::ref(done));
    }
    // Warm up (connections set up, caches filled), then count over the measured window.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The rate counts only the completions between these two loads, which leaves out set-up and
    // the warm-up second. elapsed is measured rather than taken from s.seconds.
    uint64_t start = done.load();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(s.seconds));
    uint64_t end = done.load();
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    // Workers keep running past the second load until they see this flag, but their later
    // completions no longer count.
    g_stop = true;
    for (auto& w : workers)
        w.join();
    std::printf("mode=%s rate=%.0f/s clients=%d seconds=%.1f\n", s.mode.c_str(),
                (end - start) / elapsed, total, elapsed);
    return 0;
}
