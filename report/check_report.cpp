/*
 * Formats a failure reason printf-style into a bounded string and passes it to PostFailureReason.
 */
#include "report/check_report.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

std::string FormatReason(const char* format, va_list args) {
    char reason[512];
    // vsnprintf writes at most 511 characters plus the NUL, so a longer reason is cut, never
    // overflowed.
    std::vsnprintf(reason, sizeof reason, format, args);
    return reason;
}

void CheckReport::Explain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string reason = FormatReason(format, args);
    va_end(args);
    PostFailureReason(std::move(reason));
}
