#pragma once

#include <string>
#include <vector>

#include "app/dialog_entry.h"

// Where the program looks for linksurvey-dialog.so, all beside its own executable
// (/proc/self/exe), never the environment or the current directory: first in the same folder
// (the build tree), then where the installation puts it. Empty when the executable's own path
// cannot be read.
std::vector<std::string> DialogModulePaths();

// Loads the dialog module from the first of `paths` that exists (the last one when none
// does, so that the notice names where it belongs) and runs its entry. When it cannot be
// loaded, or lacks the entry, the outcome says so with the loader's own words.
DialogOutcome RunDialogModule(const std::vector<std::string>& paths, int& argc, char** argv);
