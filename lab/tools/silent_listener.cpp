// lab-silent-listener: a relay that accepts connections, reads what arrives and never answers,
// for the scenario of a relay that goes quiet after the connection is made.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lab/tools/lab_netns.h"

namespace {

volatile sig_atomic_t g_stop = 0;
// At most this many clients stay open; any later connection is accepted and closed at once, so the
// backlog keeps draining.
constexpr size_t kMaxConnections = 256;

void OnStopSignal(int) {
    g_stop = 1;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "lab-silent-listener: %s\n", what.c_str());
    return 2;
}

bool ParseEndpoint(const std::string& text, sockaddr_in& addr) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    addr = {};
    addr.sin_family = AF_INET;
    const int port = std::atoi(text.c_str() + colon + 1);
    if (port <= 0 || port > 65535)
        return false;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Only a numeric IPv4 address is accepted; host names are not resolved.
    return inet_pton(AF_INET, text.substr(0, colon).c_str(), &addr.sin_addr) == 1;
}

int Listen(const sockaddr_in& addr) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Keeps every connection open and drains it, so that the client's sends never block.
void Serve(int listener) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    char sink[4096];
    while (!g_stop) {
        // A failed poll, such as one cut short by a stop signal, just loops back to test g_stop.
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        // Clients are walked from the end so that erasing one leaves the indices still to visit
        // unchanged; index 0, the listener, is handled after the loop.
        for (size_t i = fds.size(); i-- > 1;) {
            if (fds[i].revents == 0)
                continue;
            // Any event, hang-up included, leads to a read whose bytes are thrown away; end of
            // stream or an error closes the client and drops it from the set.
            if (read(fds[i].fd, sink, sizeof sink) <= 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0 && fds.size() > kMaxConnections) {
                close(conn);
            } else if (conn >= 0) {
                fds.push_back({conn, POLLIN, 0});
            }
        }
    }
    for (const pollfd& p : fds)
        close(p.fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || std::string(argv[1]) != "--netns" || std::string(argv[3]) != "--prefix") {
        return Fail("usage: lab-silent-listener --netns NS --prefix PREFIX ADDR:PORT");
    }
    std::string error;
    // argv[4] is the prefix and argv[2] the namespace name, following the usage order.
    const int ns = lab::OpenLabNamespace(argv[4], argv[2], error);
    if (ns < 0)
        return Fail(error);
    // The process never enters the namespace itself; it must already have been started inside it,
    // and otherwise it refuses to run.
    if (!lab::RunsInside(ns))
        return Fail(std::string("refusing to run: not inside ") + argv[2]);
    // The descriptor was only needed for the check above.
    close(ns);

    sockaddr_in addr{};
    if (!ParseEndpoint(argv[5], addr))
        return Fail(std::string("bad address ") + argv[5]);
    const int listener = Listen(addr);
    if (listener < 0)
        return Fail(std::string(argv[5]) + ": " + std::strerror(errno));

    // The handlers carry no SA_RESTART flag, so SIGTERM or SIGINT interrupts the blocking poll and
    // Serve sees g_stop.
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    std::fprintf(stderr, "lab-silent-listener: listening on %s\n", argv[5]);
    Serve(listener);
    return 0;
}
