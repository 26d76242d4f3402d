// The yardstick for the benchmark: the least a relay and a tracker can be. Plain epoll, one
// loop per thread, each with its own SO_REUSEPORT sockets; no logging, no limits, no time-outs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int MakeSocket(int type, uint16_t port) {
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("bind");
        std::exit(2);
    }
    if (type == SOCK_STREAM)
        listen(fd, SOMAXCONN);
    return fd;
}

// Reads back the port the kernel gave a socket that was bound to port 0.
uint16_t PortOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Serves one thread's pair of sockets forever. It accepts connections, echoes each TCP read back
// whole, and answers each datagram with at most its first eight bytes.
void Loop(int listener, int udp) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    ev.data.fd = udp;
    epoll_ctl(ep, EPOLL_CTL_ADD, udp, &ev);
    epoll_event events[256];
    char buffer[4096];
    for (;;) {
        int n = epoll_wait(ep, events, 256, -1);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == listener) {
                int c;
                // Accepts until accept4 fails, because one readiness event on the non-blocking
                // listener may stand for several queued connections. TCP_NODELAY lets small echoes
                // leave at once.
                while ((c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                    int one = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    epoll_event cev{};
                    cev.events = EPOLLIN;
                    cev.data.fd = c;
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                }
            } else if (fd == udp) {
                // Drains every queued datagram; on this non-blocking socket recvfrom fails once
                // none is left.
                for (;;) {
                    sockaddr_in from{};
                    socklen_t len = sizeof from;
                    ssize_t r = recvfrom(udp, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &len);
                    if (r < 0)
                        break;
                    // The reply is the first min(r, 8) bytes: a 28-byte datagram gets 8 bytes
                    // back, and a 5-byte one gets all 5.
                    sendto(udp, buffer, r < 8 ? r : 8, 0, reinterpret_cast<sockaddr*>(&from), len);
                }
            } else {
                ssize_t r = read(fd, buffer, sizeof buffer);
                if (r <= 0) {
                    // EAGAIN is a wake-up with nothing to read. End of stream or any other error
                    // closes the descriptor, which also drops it from the epoll set.
                    if (r < 0 && errno == EAGAIN)
                        continue;
                    close(fd);
                    continue;
                }
                // Small echoes fit the send buffer; a short write only shortens that echo.
                if (write(fd, buffer, r) < 0)
                    close(fd);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The thread count comes from the first argument, or else from the hardware's count.
    unsigned threads = argc > 1 ? std::atoi(argv[1]) : std::thread::hardware_concurrency();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Raises the soft descriptor limit to the hard one so that the loops can hold many client
    // connections.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    int tcp0 = MakeSocket(SOCK_STREAM, 0);
    int udp0 = MakeSocket(SOCK_DGRAM, 0);
    // The ports are printed and flushed before serving begins, so a reader of stdout has them
    // before any load arrives.
    std::printf("reference tcp=%u udp=%u threads=%u\n", PortOf(tcp0), PortOf(udp0), threads);
    std::fflush(stdout);
    std::vector<std::thread> loops;
    for (unsigned i = 1; i < threads; ++i) {
        // Each extra thread binds its own pair to the same two ports through SO_REUSEPORT. The
        // main thread then runs the first pair's loop itself.
        int tcp = MakeSocket(SOCK_STREAM, PortOf(tcp0));
        int udp = MakeSocket(SOCK_DGRAM, PortOf(udp0));
        loops.emplace_back(Loop, tcp, udp);
    }
    Loop(tcp0, udp0);
}
