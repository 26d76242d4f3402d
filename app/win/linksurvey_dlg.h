#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/front_end_services.h"
#include "app/win/wide_texts.h"
#include "check/check_run.h"
#include "diagnosis/findings.h"
#include "platform/notify_target.h"

class CReportDlg;

// The check thread's request to enable (wParam 1) or disable (0) "重新检查", posted like the
// log lines: the UI thread may be blocked joining the check thread, so no call may wait for it.
constexpr unsigned WM_RECHECK_ENABLED = WM_USER + 1003;
// The diagnosis thread's findings (lParam, a diagnosis::Findings made with new) about the run
// counted wParam; the message owns them from a successful post on.
constexpr unsigned WM_DIAGNOSIS_DONE = WM_USER + 1004;

// The tool's only window, made from dialog resource 102: the log of the check run, "重新检查"
// and "关闭". The check thread reaches it only through the NotifyTarget posts, which are
// window messages posted to the dialog and handled on the UI thread in the order they were
// posted.
class CLinkSurveyDlg final : public platform::NotifyTarget {
public:
    explicit CLinkSurveyDlg(FrontEndServices services = DefaultFrontEndServices());
    ~CLinkSurveyDlg() override;
    CLinkSurveyDlg(const CLinkSurveyDlg&) = delete;
    CLinkSurveyDlg& operator=(const CLinkSurveyDlg&) = delete;

    // Shows the dialog modally and starts the first run as it opens; returns once a close
    // sequence has ended it: IDOK after "关闭", IDCANCEL after the other ways of closing, -1
    // when the dialog cannot be made.
    INT_PTR DoModal();

    // The dialog without a loop of its own, for tests: the caller passes its messages through
    // IsDialogMessage, and starts the first run with StartFirstRun() if it wants one. A close
    // hides it and marks it ended; the window stays until the object goes.
    bool Create();
    bool Ended() const { return ended_; }
    INT_PTR Result() const { return result_; }

    HWND GetSafeHwnd() const { return m_hWnd; }

    // Called on the check thread; each returns at once.
    void PostCheckMessage(platform::MessageText text, int packed) override;
    void PostConnectionType(int type) override;
    void PostRecheckEnabled(bool enabled) override;

    // WM_INITDIALOG: the About item, the icons, and in DoModal() the first run.
    BOOL OnInitDialog();
    // Prepares the UPnP tester, seeds the random draws and starts the first run.
    void StartFirstRun();

    // WM_CHECK_MESSAGE: takes the text (wParam) and shows it as a new line or appended to the
    // last line (bit 0 of lParam).
    LRESULT OnCheckMessage(WPARAM wParam, LPARAM lParam);
    // WM_CONNECTION_TYPE: 1 if the type was stored, 0 once a close has begun.
    LRESULT OnConnectionType(WPARAM wParam, LPARAM lParam);
    void OnBnClickedRecheck();
    // Close sequence A: the title bar's close button, Alt+F4, the system menu's Close, Esc.
    void OnClose();
    // Close sequence B: the "关闭" button.
    void OnBnClickedClose();
    void OnLbnSelchangeLog();
    // True when handled; other commands go on to the system.
    bool OnSysCommand(UINT nID, LPARAM lParam);
    void OnAboutBox();
    // "诊断报告...": runs the report window modally, with the findings about the last run when
    // they are there, else with the progress while a diagnosis of it runs.
    void OnDiagnosisReport();
    // "诊断报告..." is offered once a run has finished, and not while one is in progress.
    bool CanDiagnose();
    // The report window while it runs, else null.
    CReportDlg* ReportWindow() const { return report_; }

    CheckRunFlags& Flags() { return runner_.Flags(); }
    bool AutoScroll() const { return m_bAutoScroll; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommand(int id, int code);
    void OnRecheckEnabled(bool enabled);
    bool OnPaint();
    HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }

    // The steps both close sequences share: stop the run, vanish, wait for the check thread
    // and for a diagnosis under way.
    bool StopAndWait();
    bool StartRun();
    // WM_INITMENUPOPUP of the system menu: "诊断报告..." is grayed while it cannot be used.
    void OnInitSystemMenu();
    // Starts the diagnosis of the last run on its own thread, unless one is under way: that
    // one ends first, and OnDiagnosisDone starts the next if it is still wanted.
    void StartDiagnosis();
    void OnDiagnosisDone(uint64_t run, diagnosis::Findings* findings);
    void WaitForDiagnosis();
    // Frees the texts of the lines still waiting in the queue; nothing posts once the check
    // thread has been joined.
    void DropUndeliveredLines();
    void EndDialog(INT_PTR result);

    FrontEndServices services_;
    HWND m_hWnd = nullptr;
    HICON m_hIcon = nullptr;
    HICON m_hIconSmall = nullptr;
    WideTexts texts_;
    bool m_bAutoScroll = true;
    bool modal_ = false;
    bool closing_ = false;
    bool ended_ = false;
    INT_PTR result_ = 0;
    CheckRunner runner_;  // owns m_bRunning, m_bChecking, m_bTypeKnown, m_nConnectionType

    // The diagnosis, on the UI thread's side. Runs are counted as they start; findings are
    // kept with the run they are about, so that the report of the same run is shown again
    // without a new diagnosis, and a new run is diagnosed anew.
    uint64_t runsStarted_ = 0;
    std::optional<diagnosis::Findings> findings_;
    uint64_t findingsRun_ = 0;
    bool diagnosing_ = false;  // the diagnosis thread has not yet handed its findings back
    std::thread m_hDiagnosisThread;
    CReportDlg* report_ = nullptr;  // while the report window runs
};
