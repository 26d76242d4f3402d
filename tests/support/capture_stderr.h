#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

// Runs `write` with standard error on a temporary file and returns what was written.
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
