#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace server {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

// Parses "error", "warn", "info" or "debug"; false for anything else.
bool ParseLogLevel(std::string_view text, LogLevel* level);

void SetLogLevel(LogLevel level);
bool LogEnabled(LogLevel level);

// One structured line on stderr: "ts=... level=... event=... key=value ...", written with a
// single write so lines from several threads never interleave. Values holding spaces, quotes or
// '=' are quoted. Nothing is formatted when the level is off.
class LogLine {
public:
    LogLine(LogLevel level, std::string_view event);
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    LogLine& Add(std::string_view key, std::string_view value);
    LogLine& Add(std::string_view key, const char* value) {
        return Add(key, std::string_view(value));
    }
    LogLine& Add(std::string_view key, const std::string& value) {
        return Add(key, std::string_view(value));
    }
    LogLine& Add(std::string_view key, uint64_t value);
    LogLine& Add(std::string_view key, int64_t value);
    LogLine& Add(std::string_view key, int value) { return Add(key, static_cast<int64_t>(value)); }
    LogLine& Add(std::string_view key, unsigned value) {
        return Add(key, static_cast<uint64_t>(value));
    }
    LogLine& Add(std::string_view key, bool value) { return Add(key, value ? "yes" : "no"); }
    // error=<what()> of a std::exception; nothing for a null pointer or another exception.
    LogLine& AddException(std::exception_ptr error);
    // Appends ready-made "key=value ..." fields as they are.
    LogLine& AddFields(std::string_view fields);

private:
    bool enabled_;
    std::string text_;
};

}  // namespace server
