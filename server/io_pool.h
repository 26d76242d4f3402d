#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace server {

// One io_context per thread: a connection lives on one loop for its whole life, so nothing in
// it needs a lock or a strand. The calling thread runs loop 0, which also holds the listeners
// and the signal handling.
class IoPool {
public:
    explicit IoPool(unsigned threads);
    ~IoPool();
    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;

    size_t Size() const { return contexts_.size(); }
    asio::io_context& At(size_t index) { return *contexts_[index]; }
    asio::io_context& Main() { return *contexts_[0]; }
    // Round robin over all loops; safe from any thread.
    asio::io_context& Next();

    // Runs loops 1..N-1 on their own threads and loop 0 on the caller until Stop.
    void Run();
    // Safe from any thread and from a handler.
    void Stop();
    // Frees the loops and everything still pending on them (open connections included).
    void Shutdown();

private:
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<WorkGuard> guards_;
    std::atomic<size_t> next_{0};
};

}  // namespace server
