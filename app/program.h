#pragma once

#include "app/dialog_entry.h"

// The whole program: options, the single-instance guard, then the dialog or the text front
// end. `dialog` is null in a text-only build.
int RunProgram(int argc, char** argv, DialogEntry dialog);
