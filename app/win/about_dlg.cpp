/*
 * Runs the About box from dialog resource IDD_ABOUTBOX modally. Its procedure ends the box on OK
 * or Cancel, and that command ID becomes DoModal's result.
 */
#include "app/win/about_dlg.h"

#include "app/win/resource.h"

INT_PTR CAboutDlg::DoModal(HWND parent) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), parent,
                           DialogProc, 0);
}

INT_PTR CALLBACK CAboutDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
        case WM_INITDIALOG:
            // Returning TRUE lets the system give focus to the first control.
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(hwnd, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}
