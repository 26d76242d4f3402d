#include "app/linksurvey_app.h"

#include <QApplication>
#include <QGuiApplication>

#include "app/app_icon.h"
#include "app/command_line.h"
#include "app/linksurvey_dlg.h"
#include "linksurvey_config.h"
#include "platform/quiet_child.h"

int CLinkSurveyApp::InitInstance(int& argc, char** argv) {
    // The program checked the command line before it loaded the dialog; the dialog takes
    // --port from it, for the proof from outside of its diagnosis. Read before Qt takes its
    // own options out of argv.
    const CommandLine line = ParseCommandLine(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(LINKSURVEY_PRODUCT_NAME);
    QApplication::setApplicationVersion(LINKSURVEY_VERSION);
    QApplication::setDesktopFileName("linksurvey");
    QApplication::setWindowIcon(AppIcon());

    CLinkSurveyDlg dlg(DefaultFrontEndServices(line.port));
    dlg.OnInitDialog();
    dlg.exec();
    return 0;
}

bool CanOpenDisplay(int argc, char** argv) {
    return platform::EndsCleanlyInChild([&] { QGuiApplication probe(argc, argv); });
}
