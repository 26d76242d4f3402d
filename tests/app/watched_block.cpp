/*
 * Replaces the array forms of new and delete with malloc and free, and flags when the one block
 * last passed to WatchBlock is freed.
 */
#include "watched_block.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<const void*> g_watched{nullptr};
std::atomic<bool> g_freed{false};

// Null is never flagged; the address is compared before free.
void Release(void* block) noexcept {
    if (block != nullptr && block == g_watched.load())
        g_freed = true;
    std::free(block);
}
}  // namespace

void WatchBlock(const void* block) {
    g_freed = false;
    g_watched = block;
}

bool WatchedBlockFreed() {
    return g_freed;
}

void* operator new[](std::size_t size) {
    // Size 0 asks for 1 byte, so each call gives a distinct non-null block.
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
void operator delete[](void* block) noexcept {
    Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Release(block);
}
