#pragma once

#include <string>
#include <vector>

// A network namespace of a test's own, made with ip(8) and removed again with the object. A
// test that sends anything beyond loopback opens its sockets only inside such namespaces:
// Inside moves the calling thread in and checks, as the lab's helpers do, that it arrived
// there and that it is not the host's namespace. Needs root.
class PrivateNetns {
public:
    // The namespace <prefix><role>; the prefix follows the lab's rules ([a-z][a-z0-9-]*).
    PrivateNetns(std::string prefix, const std::string& role);
    ~PrivateNetns();
    PrivateNetns(const PrivateNetns&) = delete;
    PrivateNetns& operator=(const PrivateNetns&) = delete;

    const std::string& Name() const { return name_; }
    bool Created() const { return created_; }
    // `ip -n <namespace> ARGS...`; true when it exits 0.
    bool Ip(const std::vector<std::string>& args) const;

    // The calling thread stays inside for the guard's lifetime and returns to where it was.
    class Inside {
    public:
        explicit Inside(const PrivateNetns& ns);
        ~Inside();
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        bool Entered() const { return entered_; }
        const std::string& Error() const { return error_; }

    private:
        int home_ = -1;
        bool entered_ = false;
        std::string error_;
    };

    // "lsnt-<pid>-": distinct for each test process, so tests run side by side.
    static std::string ProcessPrefix();
    // Runs `ip ARGS...`; true when it exits 0.
    static bool RunIp(const std::vector<std::string>& args);

private:
    std::string prefix_;
    std::string name_;
    bool created_ = false;
};
