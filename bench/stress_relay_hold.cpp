// Many relay connections held open at once, each carrying a whole seven-message exchange, and
// what an idle one costs the server in resident memory.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "stress_net.h"
#include "stress_scenarios.h"
#include "stress_server.h"
#include "stress_wire.h"

namespace stress {
namespace {

// Sources rotate every kPerSource exchanges, so 10000 connections come from 100 loopback addresses
// and 1000 from 10.
constexpr int kPerSource = 100;  // well under the server's per-address cap
constexpr int kOpenBatch = 500;  // connects between pauses: the listen queue stays short
// Each variant adds one plain, one HTTP and one envelope exchange to Hold's list of forms, so 16
// variants give 48 message lists; only the envelope ones differ, by the number 1000 + v.
constexpr int kEnvelopeVariants = 16;
// Compared with perIdle: the growth in KiB per connection between the first and third resident
// readings.
constexpr double kTargetKiBPerIdle = 16;

// One connection's progress. step indexes the message whose echo is awaited, and received counts
// echo bytes for that step only, since SendStep resets it. failed and done are final; RunExchanges
// ignores later events for either.
struct Exchange {
    int fd = -1;
    const std::vector<Bytes>* messages = nullptr;
    size_t step = 0;
    size_t received = 0;
    bool connected = false;
    bool failed = false;
    bool done = false;
};

// The four resident sizes are read in order: before connecting, once every connection is open,
// after the exchanges, and after closing.
struct HoldFigures {
    int connected = 0;
    int completed = 0;
    double exchangeSeconds = 0;
    uint64_t rssBase = 0, rssOpen = 0, rssIdle = 0, rssClosed = 0;
};

// Starts every connect, in batches, and waits until each one is through.
int OpenAll(std::vector<Exchange>& exchanges, uint16_t port, int epoll) {
    // Exchange i connects from host 0x010000 + i / kPerSource + 1, so i = 250 uses host 0x010003.
    // Its index goes into the event data, which is how events are mapped back to exchanges.
    for (size_t i = 0; i < exchanges.size(); ++i) {
        Exchange& x = exchanges[i];
        x.fd = StartConnect(LoopbackAddress(0x010000 + static_cast<uint32_t>(i / kPerSource) + 1),
                            port);
        if (x.fd < 0) {
            x.failed = true;
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLOUT;
        ev.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, x.fd, &ev);
        // A 20 ms pause after every 500 starts: 10000 connections take 20 pauses, 0.4 s in all.
        if ((i + 1) % kOpenBatch == 0)
            std::this_thread::sleep_for(Millis(20));
    }
    // Failed starts are not pending; each other socket is counted down once, on its first
    // EPOLLOUT, whether or not the connect worked.
    int connected = 0, pending = 0;
    for (const Exchange& x : exchanges)
        pending += x.failed ? 0 : 1;
    // Sockets still pending after 30 s are neither connected nor failed; RunExchanges then marks
    // them failed because connected is false.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    epoll_event events[512];
    while (pending > 0 && Clock::now() < deadline) {
        int n = epoll_wait(epoll, events, 512, 100);
        for (int k = 0; k < n; ++k) {
            Exchange& x = exchanges[events[k].data.u64];
            int error = 0;
            socklen_t size = sizeof error;
            // SO_ERROR tells whether the non-blocking connect succeeded. The socket is then
            // switched to EPOLLIN, so later waits report echoes rather than writability.
            getsockopt(x.fd, SOL_SOCKET, SO_ERROR, &error, &size);
            x.connected = error == 0;
            x.failed = !x.connected;
            connected += x.connected ? 1 : 0;
            --pending;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = events[k].data.u64;
            epoll_ctl(epoll, EPOLL_CTL_MOD, x.fd, &ev);
        }
    }
    return connected;
}

// The whole message must go out in one non-blocking send; any shorter count returns false.
// MSG_NOSIGNAL keeps a peer's reset from raising SIGPIPE.
bool SendStep(Exchange& x) {
    const Bytes& message = (*x.messages)[x.step];
    x.received = 0;
    return send(x.fd, message.data(), message.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(message.size());
}

// Reads what came; when a step's echo is whole, sends the next step.
void OnReadable(Exchange& x, int& active, int& completed) {
    uint8_t buffer[4096];
    ssize_t n = recv(x.fd, buffer, sizeof buffer, 0);
    // A wakeup with nothing to read leaves the exchange as it is.
    if (n < 0 && errno == EAGAIN)
        return;
    // Zero is the server closing, a negative value another error; either ends the exchange as
    // failed and removes it from the active count.
    if (n <= 0) {
        x.failed = true;
        --active;
        return;
    }
    x.received += static_cast<size_t>(n);
    const size_t expected = (*x.messages)[x.step].size();
    if (x.received < expected)
        return;
    // More bytes than the step's message ends the exchange failed. Otherwise ++step runs only once
    // the echo is exactly whole: after the seventh message's echo, step becomes 7, equal to the
    // list's size, and the exchange is done.
    if (x.received > expected || ++x.step == x.messages->size()) {
        x.done = x.received == expected;
        x.failed = !x.done;
        completed += x.done ? 1 : 0;
        --active;
        return;
    }
    // Any step before the last sends the next message, which resets received.
    if (!SendStep(x)) {
        x.failed = true;
        --active;
    }
}

// Sends each connected exchange its first step, then serves readable events until none is active
// or `limit` passes; the result counts exchanges that finished every step.
int RunExchanges(std::vector<Exchange>& exchanges, int epoll, std::chrono::seconds limit) {
    int active = 0, completed = 0;
    for (Exchange& x : exchanges) {
        if (x.connected && SendStep(x))
            ++active;
        else
            x.failed = true;
    }
    const auto deadline = Clock::now() + limit;
    epoll_event events[512];
    while (active > 0 && Clock::now() < deadline) {
        int n = epoll_wait(epoll, events, 512, 100);
        for (int k = 0; k < n; ++k) {
            Exchange& x = exchanges[events[k].data.u64];
            if (!x.done && !x.failed)
                OnReadable(x, active, completed);
        }
    }
    return completed;
}

// Memory settles a moment after a burst of work (the loops' caches, the kernel's accounting).
uint64_t SettledResident(ServerChild& server) {
    std::this_thread::sleep_for(Millis(500));
    return server.ResidentKiB();
}

HoldFigures Hold(ServerChild& server, int count, std::chrono::seconds limit) {
    // Forms follow the order plain, HTTP, envelope; exchange i takes forms[i % 48], so
    // neighbouring connections use the three forms in turn.
    std::vector<std::vector<Bytes>> forms;
    for (int v = 0; v < kEnvelopeVariants; ++v) {
        forms.push_back(StepExchange(WireForm::Plain, 0));
        forms.push_back(StepExchange(WireForm::Http, 0));
        forms.push_back(StepExchange(WireForm::Envelope, 1000 + v));
    }
    // Exchanges keep pointers into forms, so forms must not change size while they run.
    std::vector<Exchange> exchanges(count);
    for (int i = 0; i < count; ++i)
        exchanges[i].messages = &forms[i % forms.size()];
    HoldFigures figures;
    figures.rssBase = SettledResident(server);
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    figures.connected = OpenAll(exchanges, server.relay, epoll);
    // The open reading waits until the server reports every connected socket as an active relay
    // connection; the result is not checked, so at most 20 s pass either way.
    server.WaitForCounter("relay_active", static_cast<uint64_t>(figures.connected),
                          std::chrono::seconds(20));
    figures.rssOpen = SettledResident(server);
    const auto start = Clock::now();
    figures.completed = RunExchanges(exchanges, epoll, limit);
    figures.exchangeSeconds = SecondsSince(start);
    figures.rssIdle = SettledResident(server);
    for (Exchange& x : exchanges) {
        if (x.fd >= 0)
            close(x.fd);
    }
    close(epoll);
    // Closed only counts once the server reports no active relay connection, or after 20 s.
    server.WaitForCounter("relay_active", 0, std::chrono::seconds(20));
    figures.rssClosed = SettledResident(server);
    return figures;
}

}  // namespace

std::vector<Row> RunRelayHold(const Settings& settings) {
    const int count = settings.quick ? 1000 : 10000;
    const char* name = "relay: connections held open";
    ServerChild server;
    if (!server.Start(settings.server, {}))
        return {ServerFailed(name, "did not start")};
    HoldFigures f = Hold(server, count, std::chrono::seconds(settings.quick ? 20 : 60));
    const bool alive = server.Alive();
    const int status = server.Stop();
    // Growth over the base, spread over every connection; the min keeps the unsigned subtraction
    // at zero when memory fell below the base. Base 20480 KiB and idle 120480 KiB with 10000
    // connections give 10 KiB each.
    const double perIdle = static_cast<double>(f.rssIdle - std::min(f.rssIdle, f.rssBase)) / count;
    const double perFresh = static_cast<double>(f.rssOpen - std::min(f.rssOpen, f.rssBase)) / count;
    std::vector<Row> rows;
    rows.push_back(
        {name,
         Format("%d connections from %d loopback addresses, all open at once, each the seven "
                "step messages (plain, HTTP and envelope forms in turn)",
                count, (count + kPerSource - 1) / kPerSource),
         Format("%d connected, %d of %d exchanges complete in %.1f s; server %s (exit %d)",
                f.connected, f.completed, count, f.exchangeSeconds, alive ? "kept running" : "died",
                status),
         "all complete", Judge(f.completed == count && alive && status == 0)});
    rows.push_back(
        {"relay: memory per idle connection",
         Format("VmRSS of the server: before, with %d connections open, after their exchange "
                "(idle), after closing",
                count),
         Format("%.1f KiB each after the exchange (%.1f KiB fresh); %.1f MiB -> %.1f -> %.1f -> "
                "%.1f MiB",
                perIdle, perFresh, f.rssBase / 1024.0, f.rssOpen / 1024.0, f.rssIdle / 1024.0,
                f.rssClosed / 1024.0),
         "at most 16 KiB", JudgeMemory(settings, perIdle <= kTargetKiBPerIdle)});
    return rows;
}

}  // namespace stress
