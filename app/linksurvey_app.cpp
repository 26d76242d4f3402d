#include "app/linksurvey_app.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <QApplication>
#include <QGuiApplication>

#include "app/app_icon.h"
#include "app/dialog_entry.h"
#include "app/linksurvey_dlg.h"
#include "linksurvey_config.h"

int CLinkSurveyApp::InitInstance(int& argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(LINKSURVEY_PRODUCT_NAME);
    QApplication::setApplicationVersion(LINKSURVEY_VERSION);
    QApplication::setDesktopFileName("linksurvey");
    QApplication::setWindowIcon(AppIcon());

    CLinkSurveyDlg dlg;
    dlg.OnInitDialog();
    dlg.exec();
    return 0;
}

bool CanOpenDisplay(int argc, char** argv) {
    const pid_t child = fork();
    if (child < 0)
        return true;  // cannot tell: let Qt try
    if (child == 0) {
        // Quiet, and no core file if Qt gives up.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        QGuiApplication probe(argc, argv);
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return true;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {
std::optional<int> RunDialog(int& argc, char** argv) {
    if (!CanOpenDisplay(argc, argv))
        return std::nullopt;
    CLinkSurveyApp theApp;
    return theApp.InitInstance(argc, argv);
}
}  // namespace

DialogEntry DialogFrontEnd() {
    return &RunDialog;
}
