#pragma once

#include <functional>

#include "app/dialog_entry.h"

struct CommandLine;

// The text front end on standard output, with the run's engine and Ctrl+C, then the diagnosis
// when `line` asks for its report or JSON; returns the process's exit status.
int RunTextMode(const CommandLine& line);

// How the program runs text mode. Tests give a stand-in, so that no check run starts.
using TextModeEntry = std::function<int(const CommandLine& line)>;

// The whole program: options, the single-instance guard, then the dialog or the text front
// end. `dialog` is empty in a text-only build.
int RunProgram(int argc, char** argv, const DialogEntry& dialog,
               const TextModeEntry& textMode = RunTextMode);
