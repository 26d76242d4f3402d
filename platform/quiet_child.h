#pragma once

#include <functional>

namespace platform {

// Runs `body` in a child process, its output thrown away, without a core file and without the
// parent's other open files, and tells whether the child ended cleanly (exit status 0, which
// `body` returning gives). For a try that may abort the process trying. True when no child
// can be made: the caller cannot tell, and goes ahead.
[[nodiscard]] bool EndsCleanlyInChild(const std::function<void()>& body);

}  // namespace platform
