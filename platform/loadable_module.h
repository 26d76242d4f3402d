#pragma once

#include <string>

namespace platform {

// A shared object loaded into the process at run time. It stays loaded until the process
// ends: what it brings in (Qt, for the dialog) leaves threads and exit handlers behind that
// must not outlive its code.
class LoadableModule {
public:
    // Loads `path` with every symbol bound at once (RTLD_NOW), so that one the process lacks
    // shows here rather than as a crash later, and with its symbols kept to itself
    // (RTLD_LOCAL). Error() says why when it could not.
    explicit LoadableModule(const std::string& path);
    LoadableModule(const LoadableModule&) = delete;
    LoadableModule& operator=(const LoadableModule&) = delete;

    // The address of the symbol `name` in the module; null when it has none, or was not
    // loaded (then Error() says why).
    [[nodiscard]] void* Find(const char* name);

    // The loader's own words for the last failure (dlerror), the path included.
    [[nodiscard]] const std::string& Error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace platform
