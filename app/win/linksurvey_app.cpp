#include "app/win/linksurvey_app.h"

// Winsock's header before windows.h; the common controls' after it.
#include <winsock2.h>

#include <windows.h>

#include <commctrl.h>

#include "app/dialog_entry.h"
#include "app/text_front_end.h"
#include "app/win/linksurvey_dlg.h"
#include "linksurvey_config.h"
#include "platform/net.h"

int CLinkSurveyApp::InitInstance() {
    if (!platform::StartNetworking()) {
        MessageBoxW(nullptr, L"初始化失败!", L"" LINKSURVEY_PRODUCT_NAME,
                    MB_OK | MB_ICONEXCLAMATION);
        return kStatusCannotStart;
    }
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    INT_PTR result;
    {
        CLinkSurveyDlg dlg;
        result = dlg.DoModal();
    }
    // Once, whichever way the dialog closed, and after its check thread has ended.
    WSACleanup();
    return result == -1 ? kStatusCannotStart : 0;
}

DialogEntry DialogFrontEnd() {
    return [](int& /*argc*/, char** /*argv*/) {
        CLinkSurveyApp theApp;
        return DialogOutcome{theApp.InitInstance(), {}};
    };
}
