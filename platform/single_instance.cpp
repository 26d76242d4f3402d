/*
 * Finds a per-user directory that only this user can write to, and holds an exclusive flock on a
 * lock file there for the life of the object. The constructor settles the path once; TryAcquire
 * opens and locks the file and keeps the descriptor in fd_ until the destructor closes it. Without
 * a usable directory the path stays empty and TryAcquire reports success, so the program runs
 * unguarded.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

constexpr const char* kStateSubdirectory = "linksurvey";

std::string AbsoluteEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // Unset or relative values count as absent.
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeDirectory() {
    std::string home = AbsoluteEnvironment("HOME");
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir[0] == '/')
            home = pw->pw_dir;
    }
    return home;
}

// A real directory (not a link to one) of ours that nobody else may write to.
bool OwnedPrivately(const std::string& dir) {
    struct stat st {};
    // lstat does not follow a final symlink, so a link to a directory fails S_ISDIR.
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// mkdir -p with mode 0700 for every directory it makes, as XDG asks of the state
// directory.
void MakePrivateDirectories(const std::string& dir) {
    // For /a/b/c it makes /a, /a/b, then /a/b/c (substr up to npos is the whole path); levels that
    // already exist are passed over, and any other mkdir error stops the walk.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string prefix = dir.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        if (slash == std::string::npos)
            return;
    }
}

std::string StateDirectory() {
    std::string base = AbsoluteEnvironment("XDG_STATE_HOME");
    if (base.empty()) {
        const std::string home = HomeDirectory();
        if (home.empty())
            return {};
        base = home + "/.local/state";
    }
    return base + "/" + kStateSubdirectory;
}

}  // namespace

std::string UserLockDirectory() {
    if (std::string runtime = AbsoluteEnvironment("XDG_RUNTIME_DIR");
        !runtime.empty() && OwnedPrivately(runtime)) {
        return runtime;
    }
    const std::string state = StateDirectory();
    if (state.empty())
        return {};
    MakePrivateDirectories(state);
    // The directory is checked again after making it, since one that already existed may belong to
    // someone else or be writable by others.
    return OwnedPrivately(state) ? state : std::string();
}

SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& directory) {
    const std::string dir = directory.empty() ? UserLockDirectory() : directory;
    if (!dir.empty())
        path_ = dir + "/" + name + ".lock";
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0)
        close(fd_);  // releases the flock
}

bool SingleInstanceLock::TryAcquire() {
    if (fd_ >= 0 || path_.empty())
        return true;
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        // Only EWOULDBLOCK means another process holds the lock; any other flock error is treated
        // like a lock file that cannot be opened.
        return err != EWOULDBLOCK;
    }
    fd_ = fd;
    return true;
}

}  // namespace platform
