#include "platform/ini_reader.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win/wide_text.h"

namespace platform {

size_t ReadProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                         char* buffer, size_t size, const std::string& path) {
    if (size == 0)
        return 0;
    const std::wstring wideSection = win::Widen(section);
    const std::wstring wideKey = win::Widen(key);
    const std::wstring wideFallback = win::Widen(fallback);
    const std::wstring widePath = win::Widen(path);
    // The call cuts a long value to the buffer and says so only by filling it: grow until the
    // value is shorter than the buffer.
    std::vector<wchar_t> value(256);
    for (;;) {
        const DWORD n = GetPrivateProfileStringW(
            wideSection.c_str(), wideKey.c_str(), wideFallback.c_str(), value.data(),
            static_cast<DWORD>(value.size()), widePath.c_str());
        if (n + 1 < value.size() || value.size() >= 65536) {
            value.resize(n);
            break;
        }
        value.resize(value.size() * 2);
    }
    const std::string text = win::Narrow(std::wstring_view(value.data(), value.size()));
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

}  // namespace platform
