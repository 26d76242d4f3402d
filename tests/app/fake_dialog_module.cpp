// Stand-ins for linksurvey-dialog.so, so that the program's loader can be tried without Qt.
// FAKE_DIALOG_STATUS is what the entry returns (kDialogNoDisplay included) plus argc, which
// shows that the arguments reached it; without it, the module has no entry at all.
#include "app/dialog_module.h"

#ifdef FAKE_DIALOG_STATUS
extern "C" int linksurvey_dialog_main(int* argc, char**) {
    return FAKE_DIALOG_STATUS == kDialogNoDisplay ? kDialogNoDisplay : FAKE_DIALOG_STATUS + *argc;
}
#else
extern "C" int linksurvey_dialog_elsewhere() {
    return 0;
}
#endif
