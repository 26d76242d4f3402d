#pragma once

#include <windows.h>

// The About box, dialog resource IDD_ABOUTBOX: the icon, the product and version, what the
// tool is for, and "确定".
class CAboutDlg final {
public:
    // Runs the box modally over `parent`; returns how it ended (IDOK, IDCANCEL).
    INT_PTR DoModal(HWND parent);

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};
