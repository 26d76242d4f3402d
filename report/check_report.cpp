#include "report/check_report.h"

#include <cstdarg>
#include <cstdio>

void CheckReport::Explain(const char* format, ...) {
    char reason[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    PostFailureReason(reason);
}
