#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stress {

// linksurvey-server as a child process on loopback, every role on a port of its own choosing.
// Its log is read on a thread: the tool keeps the ports, the latest statistics and how much
// was logged, and only the last lines themselves.
class ServerChild {
public:
    ServerChild() = default;
    ~ServerChild();
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    // Starts `program` with every role on 127.0.0.1 and `extra` options; false, with the log's
    // tail on stderr, when it did not come up.
    bool Start(const std::string& program, const std::vector<std::string>& extra);
    pid_t Pid() const { return pid_; }
    bool Alive();

    uint16_t home = 0, agent = 0, relay = 0, tracker = 0;

    // SIGUSR1, then the counters of the line it brought (empty on time-out).
    std::map<std::string, uint64_t> Stats();
    // Waits until the counter reaches `value` (polling Stats), false on time-out.
    bool WaitForCounter(const std::string& key, uint64_t value, std::chrono::seconds timeout);
    uint64_t ResidentKiB() const;
    uint64_t LogLines();
    uint64_t LogBytes();
    std::vector<std::string> LastLines();

    // SIGTERM and the exit status (-1 when it had to be killed or died of a signal).
    int Stop();

private:
    void ReadLog(int fd);
    void TakeLine(const std::string& line);

    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> tail_;
    uint64_t lines_ = 0;
    uint64_t bytes_ = 0;
    uint64_t statsSeen_ = 0;
    std::map<std::string, uint64_t> stats_;
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace stress
