#include "server/io_pool.h"

#include <exception>

#include "server/log.h"

namespace server {

IoPool::IoPool(unsigned threads) {
    if (threads == 0)
        threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        // Each loop is run by one thread and its sockets are used only from that thread (the
        // listeners hand accepted descriptors over by posting), so socket operations need no
        // locks. Posting between loops stays locked.
        contexts_.push_back(std::make_unique<asio::io_context>(ASIO_CONCURRENCY_HINT_UNSAFE_IO));
        guards_.push_back(asio::make_work_guard(*contexts_.back()));
    }
}

IoPool::~IoPool() {
    Shutdown();
}

void IoPool::Shutdown() {
    guards_.clear();
    // Loop 0 first: its pending accepts hold sockets that belong to the other loops.
    for (auto& context : contexts_)
        context.reset();
}

asio::io_context& IoPool::Next() {
    return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

namespace {

// A handler that throws (bad_alloc, say) costs its own connection, not the loop.
void RunLoop(asio::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            LogLine(LogLevel::Error, "handler_failed").Add("error", e.what());
        }
    }
}

}  // namespace

void IoPool::Run() {
    std::vector<std::thread> threads;
    for (size_t i = 1; i < contexts_.size(); ++i) {
        threads.emplace_back([context = contexts_[i].get()] { RunLoop(*context); });
    }
    RunLoop(*contexts_[0]);
    for (auto& thread : threads)
        thread.join();
}

void IoPool::Stop() {
    for (auto& context : contexts_) {
        if (context)
            context->stop();
    }
}

}  // namespace server
