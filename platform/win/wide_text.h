#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16 and back, for the wide (W) calls: the engine's texts and paths are UTF-8.
namespace platform::win {

[[nodiscard]] std::wstring Widen(std::string_view utf8);
[[nodiscard]] std::string Narrow(std::wstring_view utf16);

}  // namespace platform::win
