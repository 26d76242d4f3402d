#pragma once

// The application object: it starts Winsock and the common controls and runs the dialog
// modally; the process ends when the dialog does. The single-instance guard is taken before
// it, so that --text is guarded too.
class CLinkSurveyApp {
public:
    // Returns the process's exit status.
    int InitInstance();
};
