#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

// Files and folders of the tests, named in UTF-8 as the engine names them on both systems. On
// Windows a path made from narrow text would go through the ANSI code page; these go through
// UTF-8 on both.
namespace test_files {

inline std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A new, empty folder in the system's temporary folder; its path, or empty when none could be
// made.
inline std::string MakeTempFolder(const std::string& prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(path, error))
            return Utf8(path);
    }
    return {};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(PathOf(path), std::ios::binary) << bytes;
}

}  // namespace test_files
