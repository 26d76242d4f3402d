#include "private_netns.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lab/tools/lab_netns.h"

extern char** environ;

PrivateNetns::PrivateNetns(std::string prefix, const std::string& role)
    : prefix_(std::move(prefix)), name_(prefix_ + role) {
    if (!lab::IsLabNamespaceName(prefix_, name_))
        return;
    struct stat st {};
    // A namespace of the same name can only be a leftover of an earlier process with our PID.
    if (stat(("/run/netns/" + name_).c_str(), &st) == 0)
        RunIp({"netns", "del", name_});
    created_ = RunIp({"netns", "add", name_});
}

PrivateNetns::~PrivateNetns() {
    if (created_)
        RunIp({"netns", "del", name_});
}

bool PrivateNetns::Ip(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"-n", name_};
    all.insert(all.end(), args.begin(), args.end());
    return RunIp(all);
}

std::string PrivateNetns::ProcessPrefix() {
    return "lsnt-" + std::to_string(getpid()) + "-";
}

bool PrivateNetns::RunIp(const std::vector<std::string>& args) {
    std::vector<std::string> words{"ip"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // Its errors stay on standard error; what it prints otherwise is of no use to a test.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PrivateNetns::Inside::Inside(const PrivateNetns& ns) {
    if (!ns.Created()) {
        error_ = ns.Name() + " was not created";
        return;
    }
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
        error_ = std::string("own namespace: ") + std::strerror(errno);
        return;
    }
    // The lab's own check: a name of this prefix under /run/netns, and not the host's.
    int fd = lab::OpenLabNamespace(ns.prefix_, ns.Name(), error_);
    if (fd < 0)
        return;
    entered_ = lab::EnterNamespace(fd, error_);
    close(fd);
}

PrivateNetns::Inside::~Inside() {
    if (home_ < 0)
        return;
    if (entered_ && setns(home_, CLONE_NEWNET) != 0) {
        // Left inside a private namespace the process can still do no harm; say so and stop.
        std::perror("setns back to the test's own namespace");
        std::abort();
    }
    close(home_);
}
