#include "stress_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace stress {
namespace {

// Applies one time-out to both directions, so a blocking recv or send fails after it instead of
// hanging. For example, 1500 ms gives 1 s and 500000 µs.
void SetTimeouts(int fd, Millis timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A TCP socket bound to `source` with its port left to connect(), so that many connections
// from one address to different ports do not use up its ephemeral ports.
int BoundSocket(in_addr source, int flags) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local = platform::MakeAddress(source, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Keeps only the low 24 bits of host under 127/8: host 0x000203 gives 127.0.2.3.
in_addr LoopbackAddress(uint32_t host) {
    in_addr address{};
    address.s_addr = htonl((127u << 24) | (host & 0xffffffu));
    return address;
}

int StartConnect(in_addr source, uint16_t port) {
    int fd = BoundSocket(source, SOCK_NONBLOCK);
    if (fd < 0)
        return -1;
    sockaddr_in server = platform::MakeAddress(LoopbackAddress(1), port);
    // EINPROGRESS is the normal result of a non-blocking connect; the caller must wait until the
    // socket is writable to learn the outcome.
    if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

int ConnectFrom(in_addr source, uint16_t port, Millis timeout) {
    int fd = BoundSocket(source, 0);
    if (fd < 0)
        return -1;
    SetTimeouts(fd, timeout);
    sockaddr_in server = platform::MakeAddress(LoopbackAddress(1), port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void CloseWithReset(int fd) {
    // Lingering on with a zero time makes close send a reset instead of a normal shutdown.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

bool SendAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. A zero or failed send, including
        // a time-out, returns false.
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads and discards size bytes, and fails if the peer closes or an error or time-out comes before
// they all arrive.
bool ReceiveExactly(int fd, size_t size) {
    char buffer[2048];
    while (size > 0) {
        ssize_t n = recv(fd, buffer, std::min(size, sizeof buffer), 0);
        if (n <= 0)
            return false;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads until the peer closes, keeping at most limit bytes in kept; a nullptr keeps none. An error
// or time-out returns false.
bool ReceiveUntilClosed(int fd, std::vector<uint8_t>* kept, size_t limit) {
    uint8_t buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
        if (kept != nullptr && kept->size() < limit) {
            size_t take = std::min(static_cast<size_t>(n), limit - kept->size());
            kept->insert(kept->end(), buffer, buffer + take);
        }
    }
}

uint64_t RaiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Reads the limit back, since setrlimit may have failed, so the value returned is the one in
    // force.
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

uint64_t ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    // An even count averages the two middle values: {1, 3, 4, 8} gives 3.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace stress
