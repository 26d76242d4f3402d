#pragma once

#include <string>
#include <vector>

#include "app/dialog_entry.h"

// Where the program looks for linksurvey-dialog.so, given the folder of its own executable
// (ending with '/'; /proc/self/exe's, never the environment or the current directory): first
// in that folder (the build tree), then where the installation puts it. Empty when the
// folder is unknown.
std::vector<std::string> DialogModulePaths(const std::string& programDir);

// Loads the dialog module from the first of `paths` that exists (the last one when none
// does, so that the notice names where it belongs) and runs its entry. When it cannot be
// loaded, or lacks the entry, the outcome says so with the loader's own words.
DialogOutcome RunDialogModule(const std::vector<std::string>& paths, int& argc, char** argv);
