#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check/catalogue.h"
#include "check/check_environment.h"
#include "support/log_recorder.h"
#include "support/recording_clock.h"

// A check engine aimed at loopback, with a recording clock, a recorded log and a private
// configuration file (absent until a test writes it).
class ProbeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/linksurvey-probes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        context_.clock = &clock_;
        context_.configFile = dir_ + "/PlixCfg.ini";
        context_.endpoints.homePageUrl = "http://127.0.0.1:9/";
        context_.endpoints.trackerHost = "127.0.0.1";
        context_.endpoints.agentHost = "127.0.0.1";
        context_.endpoints.relayHost = "127.0.0.1";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    CCheckEnvironment& Env() {
        if (!env_)
            env_ = std::make_unique<CCheckEnvironment>(&log_, context_);
        return *env_;
    }
    void WriteConfig(const std::string& text) {
        std::ofstream(context_.configFile, std::ios::binary) << text;
    }
    static std::string Line(unsigned id) { return std::string(catalogue::Text(id)); }
    static std::vector<std::string> Lines(std::initializer_list<unsigned> ids) {
        std::vector<std::string> lines;
        for (unsigned id : ids)
            lines.push_back(Line(id));
        return lines;
    }

    std::string dir_;
    RecordingClock clock_;
    LogRecorder log_;
    CheckContext context_;
    std::unique_ptr<CCheckEnvironment> env_;
};

// A port on 127.0.0.1 that nothing listens on: bound once by the kernel's choice, then freed.
inline uint16_t FreeLoopbackPort(int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// A socket bound to `address` (host order) on an ephemeral port; the port is returned.
inline int BindLoopback(int type, uint32_t address, uint16_t* port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// A name that cannot be resolved and that no resolver ever asks a server about: its first
// label is 64 bytes long, one more than DNS allows, so the query cannot even be built.
inline std::string UnresolvableName() {
    return std::string(64, 'a') + ".plix.example";
}

// Open descriptors of this process, to see that a probe left none behind or opened none.
inline size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Runs `body` in a child process inside a network namespace of its own, holding only its
// loopback and letting every group use datagram ICMP sockets. 77: no namespace to be had.
inline int RunInPrivateNetwork(const std::function<int()>& body) {
    pid_t child = fork();
    if (child < 0)
        return 77;
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(77);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
        if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
            _exit(77);
        close(fd);
        int range = open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY);
        if (range < 0 || write(range, "0 2147483647", 12) != 12)
            _exit(77);
        close(range);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
