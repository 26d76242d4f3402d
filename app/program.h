#pragma once

#include <functional>

#include "app/dialog_entry.h"

// The text front end on standard output, with the run's engine and Ctrl+C; returns the
// process's exit status.
int RunTextMode(bool verbose);

// How the program runs text mode. Tests give a stand-in, so that no check run starts.
using TextModeEntry = std::function<int(bool verbose)>;

// The whole program: options, the single-instance guard, then the dialog or the text front
// end. `dialog` is empty in a text-only build.
int RunProgram(int argc, char** argv, const DialogEntry& dialog,
               const TextModeEntry& textMode = RunTextMode);
