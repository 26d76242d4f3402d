/*
 * Reads the whole file as bytes and hands them to ProfileValue; a file that cannot be opened
 * leaves the fallback. The copy is cut to size - 1 bytes and then NUL-terminated.
 */
#include "platform/ini_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

size_t ReadProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                         char* buffer, size_t size, const std::string& path) {
    if (size == 0)
        return 0;
    std::string value(fallback);
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream bytes;
        bytes << in.rdbuf();
        value = ProfileValue(bytes.str(), section, key, fallback);
    }
    size_t n = std::min(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return n;
}

}  // namespace platform
