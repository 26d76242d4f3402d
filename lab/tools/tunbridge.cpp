// lab-tunbridge: the lab's raw-IP uplink. Holds a TUN device (IFF_TUN, no packet information:
// interface type 65534) in its own namespace and one in a peer namespace, and copies every
// packet from one to the other, as a point-to-point line would.

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lab/tools/lab_netns.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
    g_stop = 1;
}

struct Options {
    std::string prefix, netns, peerNetns, ifname;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--prefix") {
            o.prefix = value;
        } else if (key == "--netns") {
            o.netns = value;
        } else if (key == "--peer-netns") {
            o.peerNetns = value;
        } else if (key == "--ifname") {
            o.ifname = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !o.prefix.empty() && !o.netns.empty() && !o.peerNetns.empty() &&
           !o.ifname.empty() && o.ifname.size() < IFNAMSIZ;
}

// A TUN device in the calling thread's namespace; it goes away when the descriptor is closed.
int OpenTun(const std::string& name) {
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::memcpy(ifr.ifr_name, name.c_str(), name.size());
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Copies what one device has ready to the other; a packet the other cannot take is dropped,
// as a full line would drop it.
bool CopyPackets(int from, int to) {
    char packet[65536];
    for (;;) {
        const ssize_t n = read(from, packet, sizeof packet);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        if (n == 0)
            return false;
        [[maybe_unused]] const ssize_t written = write(to, packet, static_cast<size_t>(n));
    }
}

int Bridge(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!g_stop) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("lab-tunbridge: poll");
            return 1;
        }
        if ((fds[0].revents & POLLIN) && !CopyPackets(a, b))
            return 1;
        if ((fds[1].revents & POLLIN) && !CopyPackets(b, a))
            return 1;
        if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP | POLLNVAL))
            return 1;
    }
    return 0;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "lab-tunbridge: %s\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        return Fail(
            "usage: lab-tunbridge --prefix PREFIX --netns OWN_NS --peer-netns PEER_NS "
            "--ifname NAME\n(runs inside OWN_NS; both must be namespaces of the lab PREFIX)");
    }
    std::string error;
    const int own = lab::OpenLabNamespace(o.prefix, o.netns, error);
    if (own < 0)
        return Fail(error);
    const int peer = lab::OpenLabNamespace(o.prefix, o.peerNetns, error);
    if (peer < 0)
        return Fail(error);
    if (!lab::RunsInside(own))
        return Fail("refusing to run: not inside namespace " + o.netns);

    const int ownTun = OpenTun(o.ifname);
    if (ownTun < 0)
        return Fail("TUN device in " + o.netns + ": " + std::strerror(errno));
    if (!lab::EnterNamespace(peer, error))
        return Fail(error);
    const int peerTun = OpenTun(o.ifname);
    if (peerTun < 0)
        return Fail("TUN device in " + o.peerNetns + ": " + std::strerror(errno));
    if (!lab::EnterNamespace(own, error))
        return Fail(error);
    close(own);
    close(peer);

    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    std::fprintf(stderr, "lab-tunbridge: %s in %s <-> %s in %s\n", o.ifname.c_str(),
                 o.netns.c_str(), o.ifname.c_str(), o.peerNetns.c_str());
    const int status = Bridge(ownTun, peerTun);
    close(ownTun);
    close(peerTun);
    return status;
}
