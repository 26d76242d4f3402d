// The dialog module's entry: the only symbol linksurvey-dialog.so exports.
#include "app/dialog_module.h"

#include "app/linksurvey_app.h"

extern "C" __attribute__((visibility("default"))) int linksurvey_dialog_main(int* argc,
                                                                             char** argv) {
    if (!CanOpenDisplay(*argc, argv))
        return kDialogNoDisplay;
    CLinkSurveyApp theApp;
    return theApp.InitInstance(*argc, argv);
}
