#include "platform/module_path.h"

#include <windows.h>

#include <vector>

#include "platform/win/wide_text.h"

namespace platform {

std::string ModuleFileName() {
    // The wide call, so that a folder named outside the ANSI code page comes back whole; it
    // cuts the path to the buffer without failing, so grow until the answer fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return win::Narrow(std::wstring_view(buffer.data(), n));
        if (buffer.size() >= 32768)  // the longest path Windows has
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string ModuleDirectory() {
    std::string path = ModuleFileName();
    const auto separator = path.find_last_of("\\/");
    if (separator == std::string::npos)
        return {};
    return path.substr(0, separator + 1);
}

}  // namespace platform
