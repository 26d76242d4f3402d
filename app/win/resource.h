// Resource ids of the Windows program, shared by the resource script and the dialog code.
#pragma once

#define IDD_ABOUTBOX 65535
#define IDD_LINKSURVEY_DIALOG 102
#define IDD_REPORT 103
#define IDI_MAIN_ICON 131

#define IDC_LIST_LOG 1000
#define IDC_BTN_RECHECK 1002
#define IDC_BTN_CLOSE 1003
#define IDC_REPORT_VERDICT 1010
#define IDC_REPORT_ADVICE 1011
#define IDC_REPORT_DETAILS 1012
#define IDC_REPORT_STATUS 1013
#define IDC_BTN_COPY_REPORT 1014
#define IDC_BTN_SAVE_JSON 1015

// The About item of the dialog's system menu: a command id below 0xF000, low four bits clear.
#define IDM_ABOUTBOX 0x0010
// "诊断报告...", above the About item.
#define IDM_DIAGNOSIS_REPORT 0x0020

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
