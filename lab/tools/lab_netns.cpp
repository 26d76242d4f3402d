/*
 * Refuses any network namespace that is not one of the lab's own. A name is first checked against
 * the lab prefix. Then /run/netns/<name> is opened and compared by device and inode with PID 1's
 * namespace. Afterwards a thread can confirm where it runs by comparing its own namespace file in
 * the same way. OpenLabNamespace comes first, and RunsInside and EnterNamespace take the
 * descriptor it returns.
 */
#include "lab/tools/lab_netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lab {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ValidPrefixChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool IsLabNamespaceName(const std::string& prefix, const std::string& name) {
    // A prefix has 1 to 32 characters and begins with a lowercase letter, so 'lab-' passes while
    // 'Lab' or '-x' fails.
    if (prefix.empty() || prefix.size() > 32 || prefix[0] < 'a' || prefix[0] > 'z')
        return false;
    for (char c : prefix) {
        if (!ValidPrefixChar(c))
            return false;
    }
    // The name must be strictly longer than the prefix, so 'lab-' alone is refused and 'lab-a'
    // passes; the whole name is then held to the same characters.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (char c : name) {
        if (!ValidPrefixChar(c))
            return false;
    }
    return true;
}

int OpenLabNamespace(const std::string& prefix, const std::string& name, std::string& error) {
    if (!IsLabNamespaceName(prefix, name)) {
        error = "'" + name + "' is not a namespace of the lab with prefix '" + prefix + "'";
        return -1;
    }
    const std::string path = "/run/netns/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    // The host's namespace is that of PID 1 where it can be seen (some sandboxes hide it).
    struct stat ns {};
    struct stat host {};
    // When PID 1's namespace cannot be stat'ed, the host comparison is skipped and only a failed
    // fstat refuses the file.
    const bool hostKnown = stat("/proc/1/ns/net", &host) == 0;
    if (fstat(fd, &ns) != 0 || (hostKnown && SameFile(ns, host))) {
        error = path + " is not a namespace of its own";
        close(fd);
        return -1;
    }
    return fd;
}

bool RunsInside(int nsFd) {
    struct stat own {};
    struct stat ns {};
    // Both stats must succeed before device and inode are compared; any failure counts as not
    // inside.
    return stat("/proc/thread-self/ns/net", &own) == 0 && fstat(nsFd, &ns) == 0 &&
           SameFile(own, ns);
}

bool EnterNamespace(int nsFd, std::string& error) {
    if (setns(nsFd, CLONE_NEWNET) != 0) {
        error = std::string("setns: ") + std::strerror(errno);
        return false;
    }
    if (!RunsInside(nsFd)) {
        error = "setns did not move this thread into the namespace";
        return false;
    }
    return true;
}

}  // namespace lab
