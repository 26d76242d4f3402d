#pragma once

#include <string>

namespace platform {

// The per-session single-instance guard. On Linux the lock is an flock() on a file kept open
// for the life of the process, so the kernel gives it up when its owner dies, however it dies.
// On Windows it is a named mutex (CreateMutexA) that the system closes the same way; there
// `name` is the mutex's name, `directory` is not used and Path() gives the name.
class SingleInstanceLock {
public:
    // `name` names the lock file inside `directory`; by default the user's own lock directory
    // (UserLockDirectory). With no usable directory there is no guard and every copy starts.
    explicit SingleInstanceLock(const std::string& name, const std::string& directory = {});
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process now holds the guard. False when another copy holds it.
    // A lock file that cannot be opened at all counts as held by us: the original tool
    // ignored any failure other than "already exists" and started anyway.
    [[nodiscard]] bool TryAcquire();

    const std::string& Path() const { return path_; }

private:
    std::string path_;
#ifdef _WIN32
    void* handle_ = nullptr;  // the mutex's HANDLE
#else
    int fd_ = -1;
#endif
};

// A directory only this user can write to, for the guard: $XDG_RUNTIME_DIR, else
// $XDG_STATE_HOME/linksurvey, else ~/.local/state/linksurvey (made with mode 0700 when
// missing). Never a shared place such as /tmp, where another user could plant the lock
// first. Empty when no such directory exists or can be made, and always on Windows.
[[nodiscard]] std::string UserLockDirectory();

}  // namespace platform
