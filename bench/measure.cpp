// measure [--stop-after SECONDS] COMMAND...: runs COMMAND and prints one line,
//   wall_ms=... cpu_ms=... max_rss_kib=... status=...
// from the child's own resource usage (wait4), to the microsecond where /usr/bin/time gives
// hundredths. --stop-after ends a command that does not end by itself (the dialog) with
// SIGTERM; its figures up to then still count. Not a test: bench/client-cost uses it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double Milliseconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    double stopAfter = 0;
    if (argc > 2 && std::strcmp(argv[1], "--stop-after") == 0) {
        stopAfter = std::atof(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: measure [--stop-after SECONDS] COMMAND...\n");
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("measure: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[first], argv + first);
        std::perror("measure: exec");
        _exit(127);
    }

    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(child, &status, stopAfter > 0 ? WNOHANG : 0, &usage);
        if (done == child)
            break;
        if (done < 0) {
            std::perror("measure: wait4");
            return 2;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed.count() >= stopAfter) {
            kill(child, SIGTERM);
            stopAfter = 0;  // then wait for it
        } else {
            usleep(10000);
        }
    }
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    std::printf("wall_ms=%.1f cpu_ms=%.1f max_rss_kib=%ld status=%s%d\n", wall.count(),
                Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime), usage.ru_maxrss,
                WIFSIGNALED(status) ? "signal-" : "",
                WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    return 0;
}
