#include "app/win/linksurvey_dlg.h"

#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/win/about_dlg.h"
#include "app/win/report_dlg.h"
#include "app/win/resource.h"
#include "check/catalogue.h"
#include "platform/win/wide_text.h"

namespace {

HINSTANCE ResourceModule() {
    return GetModuleHandleW(nullptr);
}

HICON LoadMainIcon(int sizeMetric) {
    const int size = GetSystemMetrics(sizeMetric);
    return static_cast<HICON>(LoadImageW(ResourceModule(), MAKEINTRESOURCEW(IDI_MAIN_ICON),
                                         IMAGE_ICON, size, size, LR_SHARED));
}

std::wstring ListLine(HWND list, int index) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, index, 0);
    if (length <= 0)
        return {};
    std::wstring line(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(line.data()));
    line.resize(static_cast<size_t>(length));
    return line;
}

}  // namespace

CLinkSurveyDlg::CLinkSurveyDlg(FrontEndServices services)
    : services_(std::move(services)), runner_(*this, services_.makeEnvironment) {
    m_hIcon = LoadMainIcon(SM_CXICON);
    m_hIconSmall = LoadMainIcon(SM_CXSMICON);
}

CLinkSurveyDlg::~CLinkSurveyDlg() {
    // Nothing may post to a window that is going.
    runner_.RequestStop();
    runner_.Wait();
    WaitForDiagnosis();
    if (m_hWnd != nullptr) {
        DropUndeliveredLines();
        DestroyWindow(m_hWnd);
    }
}

INT_PTR CLinkSurveyDlg::DoModal() {
    modal_ = true;
    return DialogBoxParamW(ResourceModule(), MAKEINTRESOURCEW(IDD_LINKSURVEY_DIALOG), nullptr,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

bool CLinkSurveyDlg::Create() {
    modal_ = false;
    return CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(IDD_LINKSURVEY_DIALOG), nullptr,
                              DialogProc, reinterpret_cast<LPARAM>(this)) != nullptr;
}

INT_PTR CALLBACK CLinkSurveyDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dlg = reinterpret_cast<CLinkSurveyDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (message == WM_INITDIALOG) {
        dlg = reinterpret_cast<CLinkSurveyDlg*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        dlg->m_hWnd = hwnd;
    }
    if (dlg == nullptr)
        return FALSE;
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        dlg->m_hWnd = nullptr;
        return FALSE;
    }
    return dlg->OnMessage(message, wParam, lParam);
}

INT_PTR CLinkSurveyDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog();
        case WM_SYSCOMMAND:
            return OnSysCommand(static_cast<UINT>(wParam), lParam);
        case WM_PAINT:
            return OnPaint();
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(m_hIcon);
        case WM_CHECK_MESSAGE:
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, OnCheckMessage(wParam, lParam));
            return TRUE;
        case WM_CONNECTION_TYPE:
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, OnConnectionType(wParam, lParam));
            return TRUE;
        case WM_RECHECK_ENABLED:
            OnRecheckEnabled(wParam != 0);
            return TRUE;
        case WM_CLOSE:
            OnClose();
            return TRUE;
        case WM_HELP:
            OnAboutBox();
            return TRUE;
        case WM_INITMENUPOPUP:
            if (HIWORD(lParam) != 0)
                OnInitSystemMenu();
            return FALSE;
        case WM_DIAGNOSIS_DONE:
            OnDiagnosisDone(static_cast<uint64_t>(wParam),
                            reinterpret_cast<diagnosis::Findings*>(lParam));
            return TRUE;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        default:
            return FALSE;
    }
}

void CLinkSurveyDlg::OnCommand(int id, int code) {
    switch (id) {
        case IDC_BTN_RECHECK:
            if (code == BN_CLICKED)
                OnBnClickedRecheck();
            return;
        case IDC_BTN_CLOSE:
            if (code == BN_CLICKED)
                OnBnClickedClose();
            return;
        case IDC_LIST_LOG:
            if (code == LBN_SELCHANGE)
                OnLbnSelchangeLog();
            return;
        case IDOK: {
            // Enter, when the focused control is not taken for a default button. There is no
            // default button: Enter presses the button that has the focus, as Space does, and
            // does nothing anywhere else. The dialog never ends on it.
            HWND focus = GetFocus();
            if (focus == Item(IDC_BTN_RECHECK) || focus == Item(IDC_BTN_CLOSE)) {
                if (IsWindowEnabled(focus))
                    OnCommand(GetDlgCtrlID(focus), BN_CLICKED);
            }
            return;
        }
        case IDCANCEL:
            // Esc: it must not end the dialog behind a running check, so it closes as the
            // title bar does.
            OnClose();
            return;
        default:
            return;
    }
}

BOOL CLinkSurveyDlg::OnInitDialog() {
    if (HMENU pSysMenu = GetSystemMenu(m_hWnd, FALSE); pSysMenu != nullptr) {
        if (services_.diagnose) {
            AppendMenuW(pSysMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(pSysMenu, MF_STRING | MF_GRAYED, IDM_DIAGNOSIS_REPORT, L"诊断报告...");
        }
        const std::string_view strAboutMenu = catalogue::Text(catalogue::kAboutMenu);
        if (!strAboutMenu.empty()) {
            AppendMenuW(pSysMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(pSysMenu, MF_STRING, IDM_ABOUTBOX,
                        platform::win::Widen(strAboutMenu).c_str());
        }
    }
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIconSmall));
    if (modal_)
        StartFirstRun();
    return TRUE;  // the focus goes to the first control, the log
}

void CLinkSurveyDlg::StartFirstRun() {
    if (services_.prepareUpnp)
        services_.prepareUpnp();
    // Seeded before the run starts, so no draw can come before the seed.
    SeedRandomFromTickCount();
    StartRun();  // a thread that cannot start leaves "重新检查" enabled to try again
}

bool CLinkSurveyDlg::StartRun() {
    if (!runner_.Start())
        return false;
    ++runsStarted_;
    return true;
}

void CLinkSurveyDlg::PostCheckMessage(platform::MessageText text, int packed) {
    // The message owns the text from a successful post on; a post that fails leaves it here.
    char* block = text.release();
    if (m_hWnd == nullptr ||
        !PostMessageW(m_hWnd, WM_CHECK_MESSAGE, reinterpret_cast<WPARAM>(block), packed)) {
        delete[] block;
    }
}

void CLinkSurveyDlg::PostConnectionType(int type) {
    if (m_hWnd != nullptr)
        PostMessageW(m_hWnd, WM_CONNECTION_TYPE, static_cast<WPARAM>(type), 0);
}

void CLinkSurveyDlg::PostRecheckEnabled(bool enabled) {
    if (m_hWnd != nullptr)
        PostMessageW(m_hWnd, WM_RECHECK_ENABLED, enabled ? 1 : 0, 0);
}

LRESULT CLinkSurveyDlg::OnCheckMessage(WPARAM wParam, LPARAM lParam) {
    const platform::MessageText text(reinterpret_cast<char*>(wParam));
    if (!Flags().m_bRunning)
        return 0;  // closing: the log no longer changes
    HWND list = Item(IDC_LIST_LOG);
    // The list is made without the notify style, so its selection changes are read here,
    // before each line, rather than notified.
    OnLbnSelchangeLog();
    const std::wstring& line = texts_.Find(text.get());
    const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    int index;
    if ((lParam & 1) != 0 || n == 0) {
        index = n;
        SendMessageW(list, LB_INSERTSTRING, index, reinterpret_cast<LPARAM>(line.c_str()));
    } else {
        index = n - 1;
        const std::wstring strOldMsg = ListLine(list, index) + line;
        const bool selected = SendMessageW(list, LB_GETCURSEL, 0, 0) == index;
        SendMessageW(list, LB_DELETESTRING, index, 0);
        SendMessageW(list, LB_INSERTSTRING, index, reinterpret_cast<LPARAM>(strOldMsg.c_str()));
        if (selected)
            SendMessageW(list, LB_SETCURSEL, index, 0);
    }
    if (m_bAutoScroll)
        SendMessageW(list, LB_SETTOPINDEX, index, 0);
    return 0;
}

LRESULT CLinkSurveyDlg::OnConnectionType(WPARAM wParam, LPARAM /*lParam*/) {
    return ::OnConnectionType(Flags(), static_cast<int>(wParam));
}

void CLinkSurveyDlg::OnRecheckEnabled(bool enabled) {
    HWND button = Item(IDC_BTN_RECHECK);
    // A disabled button cannot keep the focus: the keyboard would reach nothing.
    if (!enabled && GetFocus() == button)
        SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDC_LIST_LOG)), TRUE);
    EnableWindow(button, enabled ? TRUE : FALSE);
}

void CLinkSurveyDlg::OnBnClickedRecheck() {
    if (Flags().m_bChecking || closing_ || diagnosing_)
        return;
    SendMessageW(Item(IDC_LIST_LOG), LB_RESETCONTENT, 0, 0);
    StartRun();
}

// The log follows new lines unless the user has selected an earlier line to read it; it
// follows again once they select the last line or nothing.
void CLinkSurveyDlg::OnLbnSelchangeLog() {
    HWND list = Item(IDC_LIST_LOG);
    const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    m_bAutoScroll = selected == LB_ERR || selected == count - 1;
}

bool CLinkSurveyDlg::OnSysCommand(UINT nID, LPARAM /*lParam*/) {
    switch (nID & 0xFFF0) {
        case IDM_ABOUTBOX:
            OnAboutBox();
            return true;
        case IDM_DIAGNOSIS_REPORT:
            OnDiagnosisReport();
            return true;
        default:
            return false;
    }
}

void CLinkSurveyDlg::OnInitSystemMenu() {
    if (HMENU menu = GetSystemMenu(m_hWnd, FALSE); menu != nullptr)
        EnableMenuItem(menu, IDM_DIAGNOSIS_REPORT,
                       MF_BYCOMMAND | (CanDiagnose() ? MF_ENABLED : MF_GRAYED));
}

bool CLinkSurveyDlg::CanDiagnose() {
    // m_bChecking reads false only once the run has written its record whole, and a run
    // starts only from this thread: the record stays as it is while the entry is offered.
    return services_.diagnose && runsStarted_ > 0 && !Flags().m_bChecking && !closing_;
}

void CLinkSurveyDlg::OnDiagnosisReport() {
    if (!CanDiagnose() || report_ != nullptr)
        return;
    // Modal over the dialog: no new run can start while the report is open. Its loop goes on
    // handling this dialog's messages, the diagnosis's findings among them.
    CReportDlg report;
    report_ = &report;
    if (findings_.has_value() && findingsRun_ == runsStarted_) {
        report.ShowFindings(*findings_);
    } else {
        report.ShowProgress();
        StartDiagnosis();
    }
    report.DoModal(m_hWnd);
    report_ = nullptr;
}

void CLinkSurveyDlg::StartDiagnosis() {
    // The record is read only while no run is writing it.
    if (diagnosing_ || !CanDiagnose())
        return;
    if (m_hDiagnosisThread.joinable())
        m_hDiagnosisThread.join();  // it has handed its findings back and is ending
    const uint64_t run = runsStarted_;
    HWND window = m_hWnd;
    try {
        // The thread works on copies: the run's record and the diagnosis. Its only way back
        // is one posted message; the dialog joins it before its window goes.
        m_hDiagnosisThread =
            std::thread([window, run, record = runner_.Record(), diagnose = services_.diagnose] {
                auto findings = std::make_unique<diagnosis::Findings>(diagnose(record));
                if (PostMessageW(window, WM_DIAGNOSIS_DONE, static_cast<WPARAM>(run),
                                 reinterpret_cast<LPARAM>(findings.get())))
                    findings.release();  // the message owns them now
            });
    } catch (const std::system_error&) {
        if (report_ != nullptr)
            report_->ShowFailure();
        return;
    }
    diagnosing_ = true;
    // A run started now would meet the diagnosis's port mapping at the router, and its own
    // UPnP test may map the same port: the next run waits for the diagnosis to end.
    OnRecheckEnabled(false);
}

void CLinkSurveyDlg::OnDiagnosisDone(uint64_t run, diagnosis::Findings* findings) {
    const std::unique_ptr<diagnosis::Findings> owned(findings);
    diagnosing_ = false;
    if (closing_)
        return;
    OnRecheckEnabled(true);
    if (owned == nullptr)
        return;
    findings_ = std::move(*owned);
    findingsRun_ = run;
    if (report_ == nullptr)
        return;  // the report window was closed meanwhile: the findings wait for it
    if (run == runsStarted_)
        report_->ShowFindings(*findings_);
    else
        StartDiagnosis();  // about an earlier run: the window waits for the last run's
}

void CLinkSurveyDlg::WaitForDiagnosis() {
    // A diagnosis ends by itself within its own time limits; it only posts to this thread.
    if (m_hDiagnosisThread.joinable())
        m_hDiagnosisThread.join();
    diagnosing_ = false;
}

void CLinkSurveyDlg::OnAboutBox() {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal(m_hWnd);
}

// While minimized, the icon is drawn in the middle of the client area; otherwise the dialog
// paints as dialogs do.
bool CLinkSurveyDlg::OnPaint() {
    if (!IsIconic(m_hWnd))
        return false;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hWnd, &paint);
    SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(m_hWnd, &rect);
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
    EndPaint(m_hWnd, &paint);
    return true;
}

bool CLinkSurveyDlg::StopAndWait() {
    if (closing_)
        return false;
    closing_ = true;
    runner_.RequestStop();
    if (report_ != nullptr)
        report_->End();
    ShowWindow(m_hWnd, SW_HIDE);
    // Without a time limit, and without handling messages: the check thread only posts and
    // never waits for this thread, so the wait always ends.
    runner_.Wait();
    WaitForDiagnosis();
    DropUndeliveredLines();
    return true;
}

void CLinkSurveyDlg::DropUndeliveredLines() {
    MSG msg;
    while (PeekMessageW(&msg, m_hWnd, WM_CHECK_MESSAGE, WM_CHECK_MESSAGE, PM_REMOVE))
        delete[] reinterpret_cast<char*>(msg.wParam);
    while (PeekMessageW(&msg, m_hWnd, WM_DIAGNOSIS_DONE, WM_DIAGNOSIS_DONE, PM_REMOVE))
        delete reinterpret_cast<diagnosis::Findings*>(msg.lParam);
}

void CLinkSurveyDlg::OnClose() {
    if (!StopAndWait())
        return;
    if (services_.releaseUpnp)
        services_.releaseUpnp();
    EndDialog(IDCANCEL);
}

void CLinkSurveyDlg::OnBnClickedClose() {
    if (!StopAndWait())
        return;
    // Released here too: its listener thread is joined rather than left to process exit.
    if (services_.releaseUpnp)
        services_.releaseUpnp();
    EndDialog(IDOK);
}

void CLinkSurveyDlg::EndDialog(INT_PTR result) {
    ended_ = true;
    result_ = result;
    if (modal_)
        ::EndDialog(m_hWnd, result);
}
