/*
 * Runs the server program as a child process on loopback ports it chooses itself, and follows its
 * stderr log on a reader thread. Start forks and execs with stderr on a pipe, then waits up to 10
 * seconds for the log's started event or the pipe's end. TakeLine parses each line into key=value
 * fields, recording ports, the started flag and the latest counters. mutex_ guards these and
 * changed_ wakes waiters on each line and at the log's end. Stats asks for a fresh stats line with
 * SIGUSR1; Stop ends the child.
 */
#include "stress_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "stress_net.h"

namespace stress {
namespace {

constexpr size_t kTailLines = 20;

std::map<std::string, std::string> Fields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        size_t eq = word.find('=');
        if (eq != std::string::npos)
            fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return fields;
}

uint16_t PortOf(const std::string& addr) {
    return static_cast<uint16_t>(std::atoi(addr.substr(addr.rfind(':') + 1).c_str()));
}

}  // namespace

// The child is killed and reaped before the join, because the reader only returns once reading the
// pipe ends.
ServerChild::~ServerChild() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable())
        reader_.join();
}

bool ServerChild::Start(const std::string& program, const std::vector<std::string>& extra) {
    // Port 0 in each address lets the system pick the port, which the log's listening lines then
    // report.
    std::vector<std::string> args = {program,       "--home",      "127.0.0.1:0",
                                     "--agent",     "127.0.0.1:0", "--relay",
                                     "127.0.0.1:0", "--tracker",   "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    // argv points into the strings of args, which must stay alive until execv.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    pid_ = fork();
    // In the child, stderr becomes the pipe's write end and stdin and stdout /dev/null; a failed
    // exec exits with 127, ending the log so Start stops waiting.
    if (pid_ == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent's copy of the write end must go, or the reader would never see the log end.
    close(pipeFds[1]);
    if (pid_ < 0) {
        close(pipeFds[0]);
        return false;
    }
    reader_ = std::thread([this, fd = pipeFds[0]] { ReadLog(fd); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return started_ || closed_; });
    // Coming up means the started event and a port for all four roles, within the 10 seconds.
    if (!started_ || home == 0 || agent == 0 || relay == 0 || tracker == 0) {
        for (const auto& line : tail_)
            std::fprintf(stderr, "server: %s\n", line.c_str());
        return false;
    }
    return true;
}

// Splits the stream on newlines; a trailing piece without a newline never reaches TakeLine.
// closed_ is set last, which releases waits in Start and Stats.
void ServerChild::ReadLog(int fd) {
    std::string pending;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<size_t>(n));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            TakeLine(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
    }
    close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void ServerChild::TakeLine(const std::string& line) {
    auto fields = Fields(line);
    std::lock_guard lock(mutex_);
    ++lines_;
    // Bytes include the newline stripped by ReadLog; the tail keeps at most kTailLines lines,
    // oldest dropped first.
    bytes_ += line.size() + 1;
    tail_.push_back(line);
    if (tail_.size() > kTailLines)
        tail_.erase(tail_.begin());
    const std::string& event = fields["event"];
    if (event == "listening") {
        const std::string& role = fields["role"];
        // Any role other than home, agent or relay sets tracker.
        uint16_t port = PortOf(fields["addr"]);
        (role == "home"    ? home
         : role == "agent" ? agent
         : role == "relay" ? relay
                           : tracker) = port;
    } else if (event == "started") {
        started_ = true;
    } else if (event == "stats") {
        // Each stats line replaces the whole map; values that are not numbers give 0.
        stats_.clear();
        for (const auto& [key, value] : fields) {
            if (key != "ts" && key != "level" && key != "event")
                stats_[key] = std::strtoull(value.c_str(), nullptr, 10);
        }
        ++statsSeen_;
    }
    changed_.notify_all();
}

// Reaps without blocking; once the child is reaped pid_ is -1, so Stop afterwards returns -1.
bool ServerChild::Alive() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

std::map<std::string, uint64_t> ServerChild::Stats() {
    std::unique_lock lock(mutex_);
    // The count is taken under the lock before signalling, so only a stats line logged after it
    // satisfies the wait; a time-out or the log's end gives an empty map.
    uint64_t seen = statsSeen_;
    if (pid_ > 0)
        kill(pid_, SIGUSR1);
    bool got = changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return statsSeen_ > seen || closed_; });
    return got && statsSeen_ > seen ? stats_ : std::map<std::string, uint64_t>{};
}

// Each round takes up to 5 s in Stats plus 100 ms, so a round can end past the deadline.
bool ServerChild::WaitForCounter(const std::string& key, uint64_t value,
                                 std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto stats = Stats();
        if (stats.count(key) != 0 && stats[key] == value)
            return true;
        std::this_thread::sleep_for(Millis(100));
    }
    return false;
}

uint64_t ServerChild::ResidentKiB() const {
    return pid_ > 0 ? stress::ResidentKiB(pid_) : 0;
}

uint64_t ServerChild::LogLines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

uint64_t ServerChild::LogBytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::vector<std::string> ServerChild::LastLines() {
    std::lock_guard lock(mutex_);
    return tail_;
}

int ServerChild::Stop() {
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    // 100 polls of 100 ms give the child 10 seconds to exit after SIGTERM before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(Millis(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
}

}  // namespace stress
