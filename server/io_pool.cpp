#include "server/io_pool.h"

#include "server/log.h"

namespace server {

IoPool::IoPool(unsigned threads) {
    if (threads == 0)
        threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        // Concurrency hint 1: each loop is run by exactly one thread.
        contexts_.push_back(std::make_unique<asio::io_context>(1));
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

void IoPool::Run() {
    std::vector<std::thread> threads;
    for (size_t i = 1; i < contexts_.size(); ++i) {
        threads.emplace_back([context = contexts_[i].get()] { context->run(); });
    }
    contexts_[0]->run();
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
