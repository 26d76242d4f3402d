#pragma once

#include <cstdio>  // on mingw-w64: __MINGW_PRINTF_FORMAT

// Marks a function that takes a printf format and its arguments, for the compiler to check.
// mingw-w64 formats with its own C99 printf (%zu, %lld), which GCC knows as gnu_printf there,
// not with the system's older one that `printf` names on Windows.
#ifdef __MINGW_PRINTF_FORMAT
#define LINKSURVEY_PRINTF_FORMAT(formatAt, argumentsAt) \
    __attribute__((format(__MINGW_PRINTF_FORMAT, formatAt, argumentsAt)))
#else
#define LINKSURVEY_PRINTF_FORMAT(formatAt, argumentsAt) \
    __attribute__((format(printf, formatAt, argumentsAt)))
#endif
