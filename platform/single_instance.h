#pragma once

#include <string>

namespace platform {

// The per-session single-instance guard. The lock is an flock() on a file kept open for the
// life of the process, so the kernel gives it up when its owner dies, however it dies.
class SingleInstanceLock {
public:
    // `name` names the lock file inside `directory` (default: $XDG_RUNTIME_DIR, else /tmp
    // with the user id in the name so two users never share a guard).
    explicit SingleInstanceLock(const std::string& name, const std::string& directory = {});
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process now holds the guard. False when another copy holds it.
    // A lock file that cannot be opened at all counts as held by us: the original tool
    // ignored any failure other than "already exists" and started anyway.
    bool TryAcquire();

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace platform
