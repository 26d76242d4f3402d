#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace server {

// The document the home role answers GET /status with. Without a file, the fixed one it was
// made with; with one, the file's content as last read and found a valid status document,
// served byte for byte. Read from every loop; loaded and refreshed from one.
class StatusSource {
public:
    explicit StatusSource(std::string fallback);

    // Reads `path` and serves it from now on. False, with a one-line error, when it cannot be
    // read or is not a status document; the document served stays as it was then.
    bool Load(const std::string& path, std::string* error);
    // Reads the file again when its size or modification time has changed since the last
    // look. A file that has become unreadable or invalid is logged once per change, and the
    // last good document stays.
    void Refresh();
    std::shared_ptr<const std::string> Document() const;

private:
    struct Stamp {
        std::filesystem::file_time_type modified;
        uintmax_t size = 0;
        bool operator==(const Stamp&) const = default;
    };

    // The file's content when it is a valid document; nullopt with `error` set otherwise.
    std::optional<std::string> ReadValid(std::string* error);

    std::string path_;
    std::optional<Stamp> stamp_;
    mutable std::mutex mutex_;
    std::shared_ptr<const std::string> document_;
};

}  // namespace server
