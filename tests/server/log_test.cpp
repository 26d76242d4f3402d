/*
 * Checks what LogLine::AddException writes to stderr for a std::exception, for another thrown
 * type, and for a null exception_ptr, comparing only the part of each captured line from " event="
 * onward.
 */
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "server/log.h"
#include "support/capture_stderr.h"

namespace server {
namespace {

// Cuts off whatever the logger puts before " event=". A line without it is returned whole, so a
// mismatch shows everything.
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
    // Only a std::exception adds error= with its what() text; an int and a null pointer leave the
    // line with just the event.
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
