#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "server/log.h"

namespace server {
namespace {

// Runs `write` with stderr on a temporary file and returns what was written.
template <typename F>
std::string CaptureStderr(F write) {
    std::FILE* file = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    write();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

std::string Ending(const std::string& line) {
    size_t event = line.find(" event=");
    return event == std::string::npos ? line : line.substr(event);
}

TEST(LogLine, AddExceptionNamesOnlyStandardExceptions) {
    struct Row {
        const char* name;
        std::exception_ptr error;
        const char* expected;
    };
    const Row rows[] = {
        {"std_exception", std::make_exception_ptr(std::runtime_error("no memory")),
         " event=failed error=\"no memory\"\n"},
        {"other_exception", std::make_exception_ptr(42), " event=failed\n"},
        {"none", nullptr, " event=failed\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string line =
            CaptureStderr([&] { LogLine(LogLevel::Error, "failed").AddException(row.error); });
        EXPECT_EQ(Ending(line), row.expected);
    }
}

}  // namespace
}  // namespace server
