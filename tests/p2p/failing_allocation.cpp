#include "failing_allocation.h"

#include <atomic>
#include <new>

namespace {
std::atomic<bool> failNext{false};
}

void FailNextNothrowArrayNew() {
    failNext = true;
}

// Replaces the global nothrow array new of this program; the memory still comes from the
// ordinary array new, so the matching delete[] stays the ordinary one.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNext.exchange(false))
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
