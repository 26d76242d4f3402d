#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check/catalogue.h"
#include "check/check_environment.h"
#include "support/log_recorder.h"
#include "support/recording_clock.h"
#include "support/test_files.h"
#include "support/test_process.h"
#include "support/test_sockets.h"

using test_process::OpenDescriptors;
using test_sockets::FreeLoopbackPort;

// A check engine aimed at loopback, with a recording clock, a recorded log and a private
// configuration file (absent until a test writes it).
class ProbeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_files::MakeTempFolder("linksurvey-probes-");
        ASSERT_FALSE(dir_.empty());
        context_.clock = &clock_;
        context_.configFile = dir_ + "/PlixCfg.ini";
        context_.endpoints.homePageUrl = "http://127.0.0.1:9/";
        context_.endpoints.trackerHost = "127.0.0.1";
        context_.endpoints.agentHost = "127.0.0.1";
        context_.endpoints.relayHost = "127.0.0.1";
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(test_files::PathOf(dir_), error);
    }

    CCheckEnvironment& Env() {
        if (!env_)
            env_ = std::make_unique<CCheckEnvironment>(&log_, context_);
        return *env_;
    }
    void WriteConfig(const std::string& text) { test_files::WriteFile(context_.configFile, text); }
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

// A socket bound to `address` (host order) on an ephemeral port, listening when it is a
// stream socket; the port is returned.
inline int BindLoopback(int type, uint32_t address, uint16_t* port) {
    const int fd = test_sockets::BoundSocket(type, test_sockets::Endpoint(address, 0));
    *port = fd < 0 ? 0 : test_sockets::BoundPort(fd);
    return fd;
}

// A name that cannot be resolved and that no resolver ever asks a server about: its first
// label is 64 bytes long, one more than DNS allows, so the query cannot even be built.
inline std::string UnresolvableName() {
    return std::string(64, 'a') + ".plix.example";
}

#ifndef _WIN32
// Linux only, as network namespaces are: the tests that need one stay Linux's (docs/WINDOWS.md).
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
#endif
