#pragma once

#include <string>
#include <string_view>

namespace upnp {

// True when `received` holds a whole HTTP answer: the header block and as many body bytes as
// its Content-Length says or, without one, a chunked body up to its last chunk. Any other
// answer is never complete here; it ends when the peer closes.
bool IsCompleteHttpAnswer(std::string_view received);

// The answer with a chunked body (Transfer-Encoding: chunked) replaced by the bytes its chunks
// carry, as far as they arrived; the head stays as it is. Any other answer, or one whose chunks
// cannot be read, comes back unchanged.
std::string JoinChunks(std::string_view answer);

}  // namespace upnp
