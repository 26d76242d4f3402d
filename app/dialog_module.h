#pragma once

// The dialog module, linksurvey-dialog.so, as the program loads it: Qt and the dialog, and
// one C entry found by name. The module carries no engine of its own: it takes the engine's
// symbols from the program that loads it, so the process has one copy of the engine's state
// (its random draws, the single-instance guard, the UPnP tester).

// Runs the dialog to its close and returns the process's exit status, or kDialogNoDisplay
// when no display could be opened (then nothing was shown).
extern "C" int linksurvey_dialog_main(int* argc, char** argv);

inline constexpr const char* kDialogEntryName = "linksurvey_dialog_main";
inline constexpr int kDialogNoDisplay = -1;
