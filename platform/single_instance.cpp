#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& directory) {
    std::string dir = directory;
    std::string file = name + ".lock";
    if (dir.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime != nullptr && *runtime == '/') {
            dir = runtime;
        } else {
            dir = "/tmp";
            file = name + "-" + std::to_string(getuid()) + ".lock";
        }
    }
    path_ = dir + "/" + file;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) close(fd_);  // releases the flock
}

bool SingleInstanceLock::TryAcquire() {
    if (fd_ >= 0) return true;
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        return err != EWOULDBLOCK;
    }
    fd_ = fd;
    return true;
}

}  // namespace platform
