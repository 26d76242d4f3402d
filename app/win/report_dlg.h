#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "diagnosis/findings.h"

// The report window of "诊断报告...", dialog resource IDD_REPORT: while the diagnosis runs,
// "正在诊断..."; then the verdict, the advice and the details in the words of
// `--text --report`, with buttons to copy the report and to save it as JSON. It only shows what
// it is given: the main dialog runs the diagnosis and hands the findings over.
class CReportDlg final {
public:
    // Asks where to save the JSON report, starting from `suggested`; empty cancels.
    using SaveFileChooser = std::function<std::wstring(HWND owner, const std::wstring& suggested)>;

    CReportDlg();
    CReportDlg(const CReportDlg&) = delete;
    CReportDlg& operator=(const CReportDlg&) = delete;

    // Runs the window modally over `owner`, showing what it was last given; returns once it
    // has been closed.
    INT_PTR DoModal(HWND owner);
    // Closes the window (a close of the main dialog).
    void End();
    HWND GetSafeHwnd() const { return m_hWnd; }

    void ShowProgress();
    void ShowFindings(const diagnosis::Findings& findings);
    void ShowFailure();  // the diagnosis could not be started
    bool HasFindings() const { return findings_.has_value(); }

    // "复制报告": the log and the report block as `--text --report` prints them, as Unicode
    // text, with the JSON report beside it in the clipboard format "application/json".
    void OnCopyReport();
    // "保存 JSON...": the JSON report, written whole to a temporary file beside the chosen one
    // and renamed over it, or not at all; a failure is said in a message box.
    void OnSaveJson();

    // Tests answer the file dialog themselves.
    void SetSaveFileChooser(SaveFileChooser chooser) { chooseSaveFile_ = std::move(chooser); }

private:
    enum class State { Progress, Findings, Failure };

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void Refresh();
    void SetText(int id, const std::wstring& text);

    HWND m_hWnd = nullptr;
    State state_ = State::Progress;
    std::optional<diagnosis::Findings> findings_;
    SaveFileChooser chooseSaveFile_;
    std::wstring lastSavePath_;
};

// Writes `data` to `path` through a temporary file in the same folder that is renamed over it,
// so that `path` is either the old file or the whole new one. The system's error text, or empty
// when it was written.
std::wstring WriteFileWhole(const std::wstring& path, const std::string& data);
