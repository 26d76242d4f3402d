/*
 * Holds the status document, starting from the fallback and replaced by a status file's content
 * once that content reads and parses as a valid document. Load reads the file once and fails on
 * any problem. Refresh, run on a timer, rereads only when the file's write time or size changes,
 * and keeps the previous document on a bad read. Documents are swapped as shared pointers under
 * the mutex, so a reader keeps the copy Document gave it while a new one is installed.
 */
#include "server/status_source.h"

#include <fstream>
#include <system_error>

#include "server/log.h"
#include "wire/status_document.h"

namespace server {

StatusSource::StatusSource(std::string fallback)
    : document_(std::make_shared<const std::string>(std::move(fallback))) {}

std::optional<std::string> StatusSource::ReadValid(std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path_, ec)) {
        *error = ec ? ec.message() : "not a regular file";
        return std::nullopt;
    }
    std::ifstream file(path_, std::ios::binary);
    // One byte more than a document may hold tells a file that is too large.
    std::string content(service_status::kMaxDocumentSize + 1, '\0');
    file.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer sets both failbit and eofbit, which is the normal case; only
    // badbit, or failbit without eof, counts as a read error.
    if (file.bad() || (!file && !file.eof())) {
        *error = "cannot be read";
        return std::nullopt;
    }
    content.resize(static_cast<size_t>(file.gcount()));
    const service_status::ParsedDocument parsed = service_status::ParseDocument(content);
    if (parsed.error != service_status::DocumentError::None) {
        *error = std::string("not a status document (") + DocumentErrorName(parsed.error) + ")";
        return std::nullopt;
    }
    return content;
}

bool StatusSource::Load(const std::string& path, std::string* error) {
    path_ = path;
    std::error_code ec;
    // Both calls share ec and report errors through their return values; a missing file stamps as
    // the minimum time and a size of all ones, which is still a stamp that can match.
    Stamp stamp{std::filesystem::last_write_time(path_, ec), std::filesystem::file_size(path_, ec)};
    std::string reason;
    std::optional<std::string> content = ReadValid(&reason);
    if (!content) {
        *error = "status file " + path_ + ": " + reason;
        return false;
    }
    stamp_ = stamp;
    {
        std::lock_guard lock(mutex_);
        document_ = std::make_shared<const std::string>(std::move(*content));
    }
    LogLine(LogLevel::Info, "status_file_loaded")
        .Add("path", path_)
        .Add("bytes", static_cast<uint64_t>(Document()->size()));
    return true;
}

void StatusSource::Refresh() {
    if (path_.empty())
        return;
    // A missing file has a stamp too (its error values), so that it is reported once.
    std::error_code ec;
    Stamp stamp{std::filesystem::last_write_time(path_, ec), std::filesystem::file_size(path_, ec)};
    if (stamp_ && stamp == *stamp_)
        return;
    // Taken before the read: a write that lands during it changes the stamp again, and the
    // next look reads the file once more.
    stamp_ = stamp;
    std::string reason;
    std::optional<std::string> content = ReadValid(&reason);
    if (!content) {
        LogLine(LogLevel::Warn, "status_file_rejected")
            .Add("path", path_)
            .Add("reason", reason)
            .Add("kept", "previous");
        return;
    }
    // Taken before the move, since the string is moved into the shared document next.
    const size_t bytes = content->size();
    {
        std::lock_guard lock(mutex_);
        document_ = std::make_shared<const std::string>(std::move(*content));
    }
    LogLine(LogLevel::Info, "status_file_loaded")
        .Add("path", path_)
        .Add("bytes", static_cast<uint64_t>(bytes));
}

std::shared_ptr<const std::string> StatusSource::Document() const {
    std::lock_guard lock(mutex_);
    return document_;
}

}  // namespace server
