#pragma once

#include <string>

namespace platform {

// Full path of the running executable, in UTF-8 (/proc/self/exe; GetModuleFileNameW on
// Windows); empty when it cannot be read.
[[nodiscard]] std::string ModuleFileName();

// The folder of the running executable, ending with its separator ('/', on Windows '\\');
// empty when unknown.
[[nodiscard]] std::string ModuleDirectory();

}  // namespace platform
