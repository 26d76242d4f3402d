#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The real linksurvey-server as a child process, its log (stderr) collected line by line.
class ServerProcess {
public:
    using Millis = std::chrono::milliseconds;

    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the server; false if it could not be spawned.
    bool Start(const std::vector<std::string>& args);
    // The port of the n-th "listening" line for the role, once it has been logged; 0 if none.
    uint16_t Port(const std::string& role, int index = 0, Millis timeout = Millis(3000));
    // The first log line from line `from` on containing every needle, or nullopt on time-out.
    std::optional<std::string> WaitForLine(const std::vector<std::string>& needles,
                                           Millis timeout = Millis(3000), size_t from = 0);
    size_t LineCount();
    std::vector<std::string> Lines();
    void Signal(int signal);
    // SIGUSR1, then the counters of the stats line it brought.
    std::map<std::string, uint64_t> Stats();
    // The exit status, or -1 if the process had to be killed after the time-out (or by a signal).
    int WaitExit(Millis timeout = Millis(5000));

private:
    void ReadLog(int fd);

    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the server to its end (for option errors and --help).
RunResult RunServer(const std::vector<std::string>& args);

// Parses "key=value" fields of a log line.
std::map<std::string, std::string> LogFields(const std::string& line);
