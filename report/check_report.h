#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "report/check_result.h"
#include "report/printf_format.h"

// All a check reaches of the run it is part of: the log, the run's pacing and the reasons
// beside the log. Through this the checks stay apart from the engine object and from
// whichever front end listens; tests hand them a recorder.
class CheckReport {
public:
    virtual ~CheckReport() = default;

    // Posts catalogue entry `id` as a new line or appended to the last line, then pauses
    // 150 ms so the user can follow the log. Always 99.
    virtual CHECK_RESULT ReportMessage(unsigned id, bool newLine) = 0;

    // One of the check's own pauses, on the run's pacing clock.
    virtual void Pause(uint32_t milliseconds) = 0;

    // Why a check failed, in plain words, beside the log (never in it). No pause.
    virtual void PostFailureReason(std::string reason) = 0;

    // PostFailureReason, printf-style.
    void Explain(const char* format, ...) LINKSURVEY_PRINTF_FORMAT(2, 3);
};

// A reason formatted printf-style, cut to 511 bytes as every reason is.
std::string FormatReason(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
