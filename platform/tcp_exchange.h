#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/socket_address.h"

namespace platform {

enum class ExchangeStatus {
    Done,           // the answer (possibly empty) is in the buffer
    NoSocket,       // the socket could not be opened
    ConnectFailed,  // refused, unreachable, or not connected within the bound
    SendFailed,
    ReceiveFailed,  // an error while reading
};

struct ExchangeResult {
    ExchangeStatus status = ExchangeStatus::NoSocket;
    size_t received = 0;    // bytes stored in the buffer, before its NUL
    bool timedOut = false;  // the bound ended the read, not the peer or a full answer
    int error = 0;          // on a failure: errno of the call that failed (ETIMEDOUT: the bound)

    // The peer answered, or at least closed: a bound reached with nothing in is no answer.
    bool Answered() const { return status == ExchangeStatus::Done && (received > 0 || !timedOut); }
    // The connection was made and sending began: the peer may have acted on the request.
    bool RequestWentOut() const {
        return status != ExchangeStatus::NoSocket && status != ExchangeStatus::ConnectFailed;
    }
};

// Tells whether what has been received so far is a whole answer, so the read can stop there.
using AnswerComplete = std::function<bool(std::string_view received)>;

// One request/answer exchange over a fresh TCP connection to `peer`. The answer is read into
// `buffer` (zero-filled first; at most `capacity` - 1 bytes, so it stays NUL-terminated) until
// the peer closes, the buffer is full, `complete` says the answer is whole, or `boundMs` has
// passed since the start: a peer that keeps the connection open is judged on what it sent.
// The socket is closed on every path. `connectBoundMs`, when not 0 and shorter, bounds the
// connect alone.
ExchangeResult BoundedExchange(const sockaddr_in& peer, std::string_view request, char* buffer,
                               size_t capacity, uint32_t boundMs, const AnswerComplete& complete,
                               uint32_t connectBoundMs = 0);

}  // namespace platform
