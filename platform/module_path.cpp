#include "platform/module_path.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace platform {

std::string ModuleFileName() {
    // readlink does not say whether it truncated, so grow until the answer fits.
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::string ModuleDirectory() {
    std::string path = ModuleFileName();
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1);
}

}  // namespace platform
