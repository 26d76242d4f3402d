/*
 * Runs the server binary at LINKSURVEY_SERVER_BIN as a child for the tests. Start forks it with
 * stderr on a pipe; a reader thread splits that pipe into lines under mutex_ and wakes changed_
 * after each chunk and at end of file. WaitForLine, Port and Stats wait on those lines. Signal and
 * WaitExit drive and reap the process, and the destructor kills it if it still runs. RunServer
 * instead runs the binary to its end and returns both outputs.
 */
#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace {

// The pointers point into args, which must outlive the vector; the trailing null ends the list, as
// execv needs.
std::vector<char*> Argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(LINKSURVEY_SERVER_BIN));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    return text;
}

}  // namespace

// SIGKILL ends the child and closes its end of the pipe, so the reader reaches end of file and the
// join returns.
ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable())
        reader_.join();
}

bool ServerProcess::Start(const std::vector<std::string>& args) {
    int pipeFds[2];
    // With O_CLOEXEC neither end passes into the executed program, except the dup2 copy on stderr,
    // which dup2 makes without the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> argv = Argv(args);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent's copy of the write end must close, or the reader would never see end of file.
    close(pipeFds[1]);
    if (pid_ < 0) {
        close(pipeFds[0]);
        return false;
    }
    reader_ = std::thread([this, fd = pipeFds[0]] { ReadLog(fd); });
    return true;
}

// A line cut across two reads waits in pending until its newline arrives. A last line without a
// newline is kept at end of file, and closed_ tells waiters that no more lines will come.
void ServerProcess::ReadLog(int fd) {
    std::string pending;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, n);
        size_t newline;
        std::lock_guard lock(mutex_);
        while ((newline = pending.find('\n')) != std::string::npos) {
            lines_.push_back(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
        changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    if (!pending.empty())
        lines_.push_back(pending);
    closed_ = true;
    changed_.notify_all();
}

std::optional<std::string> ServerProcess::WaitForLine(const std::vector<std::string>& needles,
                                                      Millis timeout, size_t from) {
    std::unique_lock lock(mutex_);
    // next persists across wakes, so each check scans only lines added since the last one. A line
    // holding every needle stops the scan there; an empty needle list matches the first line from
    // `from`.
    size_t next = from;
    auto found = [&]() -> bool {
        for (; next < lines_.size(); ++next) {
            bool all = true;
            for (const auto& needle : needles) {
                all = all && lines_[next].find(needle) != std::string::npos;
            }
            if (all)
                return true;
        }
        return closed_;
    };
    // Returns when a line matches, the log closes or the time-out passes. In the last two cases
    // next equals the line count, so the result is nullopt.
    changed_.wait_for(lock, timeout, found);
    if (next < lines_.size())
        return lines_[next];
    return std::nullopt;
}

uint16_t ServerProcess::Port(const std::string& role, int index, Millis timeout) {
    // Every "listening" line comes before "started".
    if (!WaitForLine({"event=started"}, timeout))
        return 0;
    int seen = 0;
    for (const std::string& line : Lines()) {
        auto fields = LogFields(line);
        if (fields["event"] != "listening" || fields["role"] != role || seen++ != index)
            continue;
        std::string addr = fields["addr"];
        return static_cast<uint16_t>(std::atoi(addr.substr(addr.rfind(':') + 1).c_str()));
    }
    return 0;
}

size_t ServerProcess::LineCount() {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<std::string> ServerProcess::Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

void ServerProcess::Signal(int signal) {
    if (pid_ > 0)
        kill(pid_, signal);
}

std::map<std::string, uint64_t> ServerProcess::Stats() {
    // Lines already logged are skipped, so an earlier periodic stats line is not taken for this
    // one.
    size_t from = LineCount();
    Signal(SIGUSR1);
    std::map<std::string, uint64_t> counters;
    auto line = WaitForLine({"event=stats"}, Millis(3000), from);
    if (!line)
        return counters;
    // ts, level and event are not counters; any other value that is not a number becomes 0 through
    // strtoull.
    for (const auto& [key, value] : LogFields(*line)) {
        if (key != "ts" && key != "level" && key != "event") {
            counters[key] = std::strtoull(value.c_str(), nullptr, 10);
        }
    }
    return counters;
}

int ServerProcess::WaitExit(Millis timeout) {
    if (pid_ <= 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // Polls every 10 ms. On time-out the child is killed and reaped and -1 is returned, leaving
    // the reader for the destructor to join.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(Millis(10));
    }
    pid_ = -1;
    if (reader_.joinable())
        reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// If either pipe cannot be made, status stays -1 with empty outputs. Reading stdout to its end,
// then stderr, returns only once the child has closed both.
RunResult RunServer(const std::vector<std::string>& args) {
    int outPipe[2], errPipe[2];
    RunResult result;
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    std::vector<char*> argv = Argv(args);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    // The outputs are short; reading one after the other cannot fill a pipe.
    result.out = ReadAll(outPipe[0]);
    result.err = ReadAll(errPipe[0]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Whitespace splits the words and the first '=' splits each one: "level=info event=stats a=b=c"
// gives level info, event stats and a "b=c". Words without '=' are skipped, and a repeated key
// keeps its last value.
std::map<std::string, std::string> LogFields(const std::string& line) {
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
