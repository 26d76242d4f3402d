#pragma once

#include <string>

namespace platform {

// Full path of the running executable (/proc/self/exe); empty when it cannot be read.
[[nodiscard]] std::string ModuleFileName();

// The folder of the running executable, ending with '/'; empty when unknown.
[[nodiscard]] std::string ModuleDirectory();

}  // namespace platform
