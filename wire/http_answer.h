#pragma once

#include <string_view>

namespace upnp {

// True when `received` holds a whole HTTP answer: the header block and as many body bytes as
// its Content-Length says. An answer without Content-Length is never complete here; it ends
// when the peer closes.
bool IsCompleteHttpAnswer(std::string_view received);

}  // namespace upnp
