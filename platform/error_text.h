#pragma once

#include <string>

namespace platform {

// An errno value in words, as the failure reasons quote it: the C library's own wording on
// Linux. The Windows C run-time knows only the classic values and says "Unknown error" for
// the network ones, which the Windows layer sets from Winsock's errors; there they are worded
// as Linux words them, so that a reason reads the same on both systems.
[[nodiscard]] std::string ErrorText(int error);

}  // namespace platform
