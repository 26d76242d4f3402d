#include "app/linksurvey_app.h"

#include <QApplication>
#include <QGuiApplication>

#include "app/app_icon.h"
#include "app/linksurvey_dlg.h"
#include "linksurvey_config.h"
#include "platform/quiet_child.h"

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
    return platform::EndsCleanlyInChild([&] { QGuiApplication probe(argc, argv); });
}
