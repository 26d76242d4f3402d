#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <thread>

#include "app/front_end_services.h"
#include "check/check_run.h"
#include "diagnosis/findings.h"
#include "platform/notify_target.h"

class CReportDlg;
class QListWidget;
class QMenu;
class QPushButton;

// The tool's only window: the log of the check run, "重新检查" and "关闭". The check thread
// reaches it only through the NotifyTarget posts, which arrive here as queued calls on the
// UI thread, in the order they were posted.
class CLinkSurveyDlg final : public QDialog, public platform::NotifyTarget {
    Q_OBJECT
public:
    explicit CLinkSurveyDlg(FrontEndServices services = DefaultFrontEndServices(),
                            QWidget* parent = nullptr);
    ~CLinkSurveyDlg() override;

    // Prepares the UPnP tester and starts the first run.
    void OnInitDialog();

    // Called on the check thread; each returns at once.
    void PostCheckMessage(platform::MessageText text, int packed) override;
    void PostConnectionType(int type) override;
    void PostRecheckEnabled(bool enabled) override;

    // WM_CHECK_MESSAGE: a new line, or text appended to the last line.
    void OnCheckMessage(platform::MessageText text, int packed);
    // WM_CONNECTION_TYPE: 1 if the type was stored, 0 once a close has begun.
    int OnConnectionType(int type);
    void OnBnClickedRecheck();
    // Close sequence B: the "关闭" button.
    void OnBnClickedClose();
    void OnLbnSelchangeLog();
    void OnAboutBox();
    // "诊断报告...": opens the report window over the dialog, with the findings about the last
    // run when they are there, else with the progress while a diagnosis of it runs.
    void OnDiagnosisReport();

    // The window menu's stand-in: the window commands, "诊断报告..." below a separator when
    // the dialog has a diagnosis, then a separator and the About item.
    void FillContextMenu(QMenu& menu);

    // "诊断报告..." is offered once a run has finished, and not while one is in progress.
    bool CanDiagnose();

    CheckRunFlags& Flags() { return runner_.Flags(); }
    bool AutoScroll() const { return m_bAutoScroll; }

public slots:
    // Esc comes here: it must not end the dialog behind a running check.
    void reject() override;
    void accept() override {}

protected:
    // Close sequence A: the title bar's close button, Alt+F4, Esc.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildControls();
    // The steps both close sequences share: stop the run, vanish, wait for the check thread
    // and for a diagnosis under way.
    bool StopAndWait();
    bool StartRun();

    // Starts the diagnosis of the last run on its own thread, unless one is under way: that
    // one ends first, and OnDiagnosisDone starts the next if it is still wanted.
    void StartDiagnosis();
    // Back on the UI thread: the findings about run `run`.
    void OnDiagnosisDone(uint64_t run, diagnosis::Findings findings);
    void WaitForDiagnosis();

    FrontEndServices services_;
    QListWidget* m_listLog = nullptr;
    QPushButton* m_btnRecheck = nullptr;
    QPushButton* m_btnClose = nullptr;
    bool m_bAutoScroll = true;
    bool closing_ = false;
    CheckRunner runner_;  // owns m_bRunning, m_bChecking, m_bTypeKnown, m_nConnectionType

    // The diagnosis, on the UI thread's side. Runs are counted as they start; findings are
    // kept with the run they are about, so that the report of the same run is shown again
    // without a new diagnosis, and a new run is diagnosed anew.
    uint64_t runsStarted_ = 0;
    std::optional<diagnosis::Findings> findings_;
    uint64_t findingsRun_ = 0;
    bool diagnosing_ = false;  // the diagnosis thread has not yet handed its findings back
    std::thread m_hDiagnosisThread;
    QPointer<CReportDlg> m_pReportDlg;
};
