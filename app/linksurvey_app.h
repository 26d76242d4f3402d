#pragma once

// The application object: it runs the dialog modally, and the process ends when the dialog
// does. The single-instance guard is taken before it, so that --text is guarded too.
class CLinkSurveyApp {
public:
    // Returns the process's exit status.
    int InitInstance(int& argc, char** argv);
};

// Whether a QApplication can be made here at all. Qt ends the process when no platform plugin
// can connect to a display, so a throwaway child process finds out first.
bool CanOpenDisplay(int argc, char** argv);
