#pragma once

#include <string_view>

// Bounded stand-ins for the C string searches the UPnP exchanges use: they look only inside
// the given view.
namespace upnp {

// Position of the first `needle` in `text` ignoring ASCII case, or npos.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0);

// The text up to its first NUL: what a received buffer means as a C string.
std::string_view UpToNul(std::string_view bytes);

// A value that goes into our own XML and HTTP headers: no control characters, spaces, quotes
// or angle brackets. Real service types and control URLs never hold any.
bool IsPlainToken(std::string_view value);

}  // namespace upnp
