#include "platform/text_console.h"

#include <windows.h>

#include <cstdio>

namespace platform {
namespace {

bool HasHandle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

TextConsole::TextConsole() {
    const bool hasOut = HasHandle(STD_OUTPUT_HANDLE);
    const bool hasErr = HasHandle(STD_ERROR_HANDLE);
    // Started from a console without redirection: the streams are that console's. Started from
    // the desktop there is none, and the writes go nowhere, as a windowed program's do.
    if ((!hasOut || !hasErr) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!hasOut)
            std::freopen("CONOUT$", "w", stdout);
        if (!hasErr)
            std::freopen("CONOUT$", "w", stderr);
    }
    if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
        previousCodePage_ = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
}

TextConsole::~TextConsole() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (previousCodePage_ != 0)
        SetConsoleOutputCP(previousCodePage_);
}

}  // namespace platform
