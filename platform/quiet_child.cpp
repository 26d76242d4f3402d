#include "platform/quiet_child.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool EndsCleanlyInChild(const std::function<void()>& body) {
    const pid_t child = fork();
    if (child < 0)
        return true;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        // None of the parent's files beyond the standard streams: a child that outlives its
        // killed parent by a moment must not hold the parent's single-instance guard (an
        // flock belongs to the open file, which the child would share).
        close_range(3, ~0U, 0);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        body();
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return true;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
