#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// GetPrivateProfileString, and on Linux its stand-in, with the rules of the private-profile
// format that a configuration file written by hand relies on.
namespace platform {

// The value of `key` in `section` of an INI file's bytes, or `fallback` when the section or
// the key is missing. Section and key names match without regard to ASCII case; white space
// around names and values is dropped; one pair of matching quotes ('' or "") around a value
// is removed; lines starting with ';' are comments; the first occurrence of a key wins. Text
// after a value is part of it (no trailing comments), as in the original format.
[[nodiscard]] std::string ProfileValue(std::string_view file, std::string_view section,
                                       std::string_view key, std::string_view fallback);

// Reads the file at `path` (UTF-8) and copies the value into `buffer` cut to size - 1 bytes
// and NUL-terminated; a missing or unreadable file gives `fallback`. Returns the bytes copied
// before the NUL. `size` 0 writes nothing. On Windows the system's own reader reads the file
// (GetPrivateProfileStringW, so that a folder name outside the ANSI code page works), and
// the value comes back as UTF-8.
size_t ReadProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                         char* buffer, size_t size, const std::string& path);

}  // namespace platform
