/*
 * Test helper that runs the real program as a child through posix_spawnp, with standard input from
 * /dev/null and standard output and error on pipes. The child's environment is the parent's, minus
 * the names it overrides or unsets, plus the given pairs. WaitForOutput polls the output pipe
 * until the text shows up, and Wait polls waitpid and then drains both pipes. Once the child is
 * reaped, its status is kept in status_, so Signal and the destructor leave the pid alone
 * afterwards.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The parent's environment, walked to build the child's.
extern char** environ;

// The real program, started as a child with its own environment and its output on pipes.
// Ended only by its pid, and killed on destruction if still running.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // `unset` names environment variables the child must not see.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env,
                 const std::vector<std::string>& unset = {}) {
        int out[2], err[2];
        // If either pipe cannot be made, pid_ stays -1 and Started() is false.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            // The name is the text before the first '='; an entry without one counts wholly as the
            // name.
            const std::string name = entry.substr(0, entry.find('='));
            // A name given in `env` is dropped here and added back after the loop with the new
            // value, so the child never sees it twice.
            bool drop = env.count(name) != 0;
            for (const std::string& u : unset)
                drop = drop || u == name;
            if (!drop)
                envStrings.push_back(entry);
        }
        for (const auto& [name, value] : env)
            envStrings.push_back(name + "=" + value);
        std::vector<char*> envp, args;
        for (std::string& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        // Copied because the spawn call needs non-const char pointers.
        std::vector<std::string> argCopy = argv;
        for (std::string& s : argCopy)
            args.push_back(s.data());
        args.push_back(nullptr);

        // posix_spawnp searches PATH for args[0]. On failure pid_ is reset, because its value is
        // not to be relied on then.
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its copies of the write ends, so a read returns 0 once the child's
        // side is closed.
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }

    ~ChildProcess() {
        // A child already reaped is not killed again, since its pid may by now belong to another
        // process.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0)
            close(outFd_);
        if (errFd_ >= 0)
            close(errFd_);
    }

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Signal(int sig) const {
        if (pid_ > 0 && !status_)
            kill(pid_, sig);
    }

    // Reads standard output until it holds `text`. False on time-out or end of output.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        // out_ keeps everything read so far, so text that arrived in an earlier read also counts.
        while (out_.find(text) == std::string::npos) {
            if (!ReadSome(outFd_, out_, deadline))
                return false;
        }
        return true;
    }

    // The wait status, once the child has ended within `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!status_) {
            int status = 0;
            // WNOHANG keeps the loop free to check the deadline, sleeping 5 ms between polls.
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = status;
                break;
            }
            if (Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Draining happens only after the child has exited; on a time-out the output read so far
        // stays as it was.
        Drain(outFd_, out_);
        Drain(errFd_, err_);
        return status_;
    }

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

private:
    static bool ReadSome(int fd, std::string& into, Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The time left is rounded down to whole milliseconds, so less than 1 ms counts as
        // expired.
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // 0 means every write end is closed (end of output); a negative value is a read error.
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }
    static void Drain(int fd, std::string& into) {
        // Capped at 2 seconds in case some other process still holds a write end open.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (ReadSome(fd, into, deadline)) {
        }
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::optional<int> status_;
    std::string out_;
    std::string err_;
};
