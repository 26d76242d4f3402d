/*
 * Builds structured log lines and writes each to stderr as one piece. A process-wide threshold in
 * g_level, set by SetLogLevel and read by LogEnabled, decides when a LogLine is built whether it
 * formats anything; a disabled line skips every later Add. An enabled line collects its fields in
 * text_ and writes them, with a newline, when it is destroyed.
 */
#include "server/log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace server {
namespace {

// Lower numbers are more severe. A level is shown when its number is at most this threshold, so at
// Info (2) Warn (1) passes and Debug (3) is dropped.
std::atomic<int> g_level{static_cast<int>(LogLevel::Info)};

std::string_view LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "error";
        case LogLevel::Warn:
            return "warn";
        case LogLevel::Info:
            return "info";
        case LogLevel::Debug:
            return "debug";
    }
    return "info";
}

std::string Timestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    // to_time_t keeps only whole seconds, so the milliseconds are taken separately as the
    // remainder below one second.
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    // gmtime_r fills the caller's struct, so threads logging at once share no static result; the
    // time is UTC, matching the trailing Z.
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// Empty values are quoted so the field reads key="" rather than a bare key=. Bytes at or below
// space cover space and every control byte; bytes from 0x80 up pass unquoted.
bool NeedsQuotes(std::string_view value) {
    if (value.empty())
        return true;
    for (unsigned char c : value) {
        if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f)
            return true;
    }
    return false;
}

void AppendQuoted(std::string& out, std::string_view value) {
    out += '"';
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < ' ' || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace

bool ParseLogLevel(std::string_view text, LogLevel* level) {
    for (LogLevel candidate : {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug}) {
        if (text == LevelName(candidate)) {
            *level = candidate;
            return true;
        }
    }
    return false;
}

void SetLogLevel(LogLevel level) {
    g_level.store(static_cast<int>(level));
}

bool LogEnabled(LogLevel level) {
    return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed);
}

LogLine::LogLine(LogLevel level, std::string_view event) : enabled_(LogEnabled(level)) {
    if (!enabled_)
        return;
    text_.reserve(160);
    text_ += "ts=";
    text_ += Timestamp();
    text_ += " level=";
    text_ += LevelName(level);
    Add("event", event);
}

LogLine::~LogLine() {
    if (!enabled_)
        return;
    // The newline is added here so the whole line, newline included, goes out in the one write.
    text_ += '\n';
    // Best effort: a full or closed stderr must not stop the server.
    ssize_t ignored = ::write(STDERR_FILENO, text_.data(), text_.size());
    (void)ignored;
}

LogLine& LogLine::Add(std::string_view key, std::string_view value) {
    if (!enabled_)
        return *this;
    text_ += ' ';
    text_ += key;
    text_ += '=';
    if (NeedsQuotes(value)) {
        AppendQuoted(text_, value);
    } else {
        text_ += value;
    }
    return *this;
}

LogLine& LogLine::AddFields(std::string_view fields) {
    if (!enabled_ || fields.empty())
        return *this;
    text_ += ' ';
    // Appended without the quoting Add applies, so the caller must pass fields that are already
    // formatted.
    text_ += fields;
    return *this;
}

LogLine& LogLine::AddException(std::exception_ptr error) {
    if (!enabled_ || !error)
        return *this;
    // Rethrowing is how what() is reached through an exception_ptr. An exception not derived from
    // std::exception is caught and adds no field.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        Add("error", e.what());
    } catch (...) {
    }
    return *this;
}

LogLine& LogLine::Add(std::string_view key, uint64_t value) {
    return enabled_ ? Add(key, std::string_view(std::to_string(value))) : *this;
}

LogLine& LogLine::Add(std::string_view key, int64_t value) {
    return enabled_ ? Add(key, std::string_view(std::to_string(value))) : *this;
}

}  // namespace server
