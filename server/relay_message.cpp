#include "server/relay_message.h"

#include <cstring>

namespace server {

bool RelayMessageTracker::Add(const uint8_t* data, size_t size, const PieceReport& alone) {
    // Most messages arrive in one read; a read that is a message by itself also ends whatever
    // came before it that never became one.
    if (alone.valid || size == 0) {
        Reset();
        return true;
    }
    if (size_ + size >= kLongestMessage) {
        Reset();
        return true;
    }
    if (!pending_)
        pending_ = std::make_unique<uint8_t[]>(kLongestMessage);
    std::memcpy(pending_.get() + size_, data, size);
    size_ += size;
    if (size_ == size)
        return false;  // the first part of a message; it alone was not one
    if (InspectRelayPiece(pending_.get(), size_).valid) {
        Reset();
        return true;
    }
    return false;
}

void RelayMessageTracker::Reset() {
    pending_.reset();
    size_ = 0;
}

}  // namespace server
