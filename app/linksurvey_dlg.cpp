#include "app/linksurvey_dlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <memory>
#include <system_error>
#include <utility>

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/dialog_units.h"
#include "app/report_dlg.h"
#include "check/catalogue.h"

CLinkSurveyDlg::CLinkSurveyDlg(FrontEndServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)), runner_(*this, services_.makeEnvironment) {
    setObjectName("IDD_LINKSURVEY_DIALOG");
    setWindowTitle(QStringLiteral("用户环境检测"));
    // A top-level window of its own with a minimize box; no maximize box, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(AppIcon());
    setFont(DialogFont());
    BuildControls();
}

CLinkSurveyDlg::~CLinkSurveyDlg() {
    // Nothing may post to a half-destroyed dialog.
    runner_.RequestStop();
    runner_.Wait();
    WaitForDiagnosis();
}

void CLinkSurveyDlg::BuildControls() {
    const DialogUnits du(font());

    m_listLog = new QListWidget(this);
    m_listLog->setObjectName("IDC_LIST_LOG");
    m_listLog->setGeometry(du.Rect(7, 7, 306, 154));
    m_listLog->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listLog->setTextElideMode(Qt::ElideNone);
    m_listLog->setUniformItemSizes(true);
    connect(m_listLog, &QListWidget::itemSelectionChanged, this,
            &CLinkSurveyDlg::OnLbnSelchangeLog);

    m_btnRecheck = new QPushButton(QStringLiteral("重新检查"), this);
    m_btnRecheck->setObjectName("IDC_BTN_RECHECK");
    m_btnRecheck->setGeometry(du.Rect(64, 171, 50, 14));
    connect(m_btnRecheck, &QPushButton::clicked, this, &CLinkSurveyDlg::OnBnClickedRecheck);

    m_btnClose = new QPushButton(QStringLiteral("关闭"), this);
    m_btnClose->setObjectName("IDC_BTN_CLOSE");
    m_btnClose->setGeometry(du.Rect(183, 171, 50, 14));
    connect(m_btnClose, &QPushButton::clicked, this, &CLinkSurveyDlg::OnBnClickedClose);

    // Neither button is a default button: Enter must never press one that lacks the focus.
    for (QPushButton* button : {m_btnRecheck, m_btnClose}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    setTabOrder(m_listLog, m_btnRecheck);
    setTabOrder(m_btnRecheck, m_btnClose);
    m_listLog->setFocus();

    setFixedSize(du.Size(320, 207));
}

void CLinkSurveyDlg::OnInitDialog() {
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
    // The holder frees the text also when the call is never delivered (a deleted dialog).
    auto holder = std::make_shared<platform::MessageText>(std::move(text));
    QMetaObject::invokeMethod(
        this, [this, holder, packed] { OnCheckMessage(std::move(*holder), packed); },
        Qt::QueuedConnection);
}

void CLinkSurveyDlg::PostConnectionType(int type) {
    QMetaObject::invokeMethod(
        this, [this, type] { OnConnectionType(type); }, Qt::QueuedConnection);
}

void CLinkSurveyDlg::PostRecheckEnabled(bool enabled) {
    QMetaObject::invokeMethod(
        this, [this, enabled] { m_btnRecheck->setEnabled(enabled); }, Qt::QueuedConnection);
}

void CLinkSurveyDlg::OnCheckMessage(platform::MessageText text, int packed) {
    if (!Flags().m_bRunning)
        return;  // closing: the log no longer changes
    const QString line = QString::fromUtf8(text.get());
    const int n = m_listLog->count();
    QListWidgetItem* item;
    if ((packed & 1) != 0 || n == 0) {
        m_listLog->addItem(line);
        item = m_listLog->item(n);
    } else {
        item = m_listLog->item(n - 1);
        item->setText(item->text() + line);
    }
    if (m_bAutoScroll)
        m_listLog->scrollToItem(item, QAbstractItemView::PositionAtTop);
}

int CLinkSurveyDlg::OnConnectionType(int type) {
    return ::OnConnectionType(Flags(), type);
}

void CLinkSurveyDlg::OnBnClickedRecheck() {
    if (Flags().m_bChecking || diagnosing_)
        return;
    m_listLog->clear();
    StartRun();
}

// The log follows new lines unless the user has selected an earlier line to read it; it
// follows again once they select the last line or nothing.
void CLinkSurveyDlg::OnLbnSelchangeLog() {
    const QList<QListWidgetItem*> selected = m_listLog->selectedItems();
    m_bAutoScroll =
        selected.isEmpty() || m_listLog->row(selected.first()) == m_listLog->count() - 1;
}

void CLinkSurveyDlg::OnAboutBox() {
    CAboutDlg dlgAbout(this);
    dlgAbout.exec();
}

bool CLinkSurveyDlg::CanDiagnose() {
    // m_bChecking reads false only once the run has written its record whole, and a run
    // starts only from this thread: the record stays as it is while the entry is offered.
    return services_.diagnose && runsStarted_ > 0 && !runner_.Flags().m_bChecking && !closing_;
}

void CLinkSurveyDlg::OnDiagnosisReport() {
    if (!CanDiagnose() || m_pReportDlg != nullptr)
        return;
    // Modal over the dialog, without a loop of its own: the dialog keeps handling its events,
    // and no new run can start while the report is open.
    auto* report = new CReportDlg(this);
    report->setAttribute(Qt::WA_DeleteOnClose);
    m_pReportDlg = report;
    if (findings_.has_value() && findingsRun_ == runsStarted_) {
        report->ShowFindings(*findings_);
    } else {
        report->ShowProgress();
        StartDiagnosis();
    }
    report->open();
}

void CLinkSurveyDlg::StartDiagnosis() {
    // The record is read only while no run is writing it.
    if (diagnosing_ || !CanDiagnose())
        return;
    if (m_hDiagnosisThread.joinable())
        m_hDiagnosisThread.join();  // it has handed its findings back and is ending
    const uint64_t run = runsStarted_;
    try {
        // The thread works on copies: the run's record and the diagnosis. Its only way back
        // is a queued call, which is dropped if the dialog has gone.
        m_hDiagnosisThread =
            std::thread([this, run, record = runner_.Record(), diagnose = services_.diagnose] {
                diagnosis::Findings findings = diagnose(record);
                QMetaObject::invokeMethod(
                    this,
                    [this, run, findings = std::move(findings)]() mutable {
                        OnDiagnosisDone(run, std::move(findings));
                    },
                    Qt::QueuedConnection);
            });
    } catch (const std::system_error&) {
        // No thread, no findings: the report window says so and may be opened again.
        if (m_pReportDlg != nullptr)
            m_pReportDlg->ShowFailure();
        return;
    }
    diagnosing_ = true;
    // A run started now would meet the diagnosis's port mapping at the router, and its own
    // UPnP test may map the same port: the next run waits for the diagnosis to end.
    m_btnRecheck->setEnabled(false);
}

void CLinkSurveyDlg::OnDiagnosisDone(uint64_t run, diagnosis::Findings findings) {
    diagnosing_ = false;
    if (closing_)
        return;
    m_btnRecheck->setEnabled(true);
    findings_ = std::move(findings);
    findingsRun_ = run;
    if (m_pReportDlg == nullptr)
        return;  // the report window was closed meanwhile: the findings wait for it
    if (run == runsStarted_)
        m_pReportDlg->ShowFindings(*findings_);
    else
        StartDiagnosis();  // about an earlier run: the window waits for the last run's
}

void CLinkSurveyDlg::WaitForDiagnosis() {
    // A diagnosis ends by itself within its own time limits; nothing it does waits for this
    // thread.
    if (m_hDiagnosisThread.joinable())
        m_hDiagnosisThread.join();
}

void CLinkSurveyDlg::FillContextMenu(QMenu& menu) {
    menu.setSeparatorsCollapsible(false);
    menu.addAction(QStringLiteral("最小化(&N)"), this, &QWidget::showMinimized);
    menu.addAction(QStringLiteral("关闭(&C)"), this, &QWidget::close);
    if (services_.diagnose) {
        menu.addSeparator();
        QAction* report = menu.addAction(QStringLiteral("诊断报告..."));
        report->setObjectName("IDM_DIAGNOSIS_REPORT");
        report->setEnabled(CanDiagnose());
        connect(report, &QAction::triggered, this, &CLinkSurveyDlg::OnDiagnosisReport);
    }
    const std::string_view strAboutMenu = catalogue::Text(catalogue::kAboutMenu);
    if (strAboutMenu.empty())
        return;
    menu.addSeparator();
    QAction* about = menu.addAction(
        QString::fromUtf8(strAboutMenu.data(), static_cast<qsizetype>(strAboutMenu.size())));
    about->setObjectName("IDM_ABOUTBOX");
    connect(about, &QAction::triggered, this, &CLinkSurveyDlg::OnAboutBox);
}

void CLinkSurveyDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    FillContextMenu(menu);
    menu.exec(event->globalPos());
}

void CLinkSurveyDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // There is no default button: Enter presses the button that has the focus, as
            // Space does, and does nothing anywhere else.
            if (auto* button = qobject_cast<QPushButton*>(focusWidget());
                button != nullptr && button->isEnabled()) {
                button->click();
            }
            event->accept();
            return;
        case Qt::Key_F1:
            event->accept();
            OnAboutBox();
            return;
        default:
            QDialog::keyPressEvent(event);  // Esc: reject(), which closes
    }
}

void CLinkSurveyDlg::reject() {
    close();
}

bool CLinkSurveyDlg::StopAndWait() {
    if (closing_)
        return false;
    closing_ = true;
    runner_.RequestStop();
    if (m_pReportDlg != nullptr)
        m_pReportDlg->close();
    hide();
    // Let the window vanish now: the wait below may last as long as a probe with its
    // retries. The check thread never waits for this thread, so the wait always ends.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    runner_.Wait();
    WaitForDiagnosis();
    return true;
}

void CLinkSurveyDlg::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!StopAndWait())
        return;
    if (services_.releaseUpnp)
        services_.releaseUpnp();
    done(QDialog::Rejected);
}

void CLinkSurveyDlg::OnBnClickedClose() {
    if (!StopAndWait())
        return;
    // Released here too: its listener thread is joined rather than left to process exit.
    if (services_.releaseUpnp)
        services_.releaseUpnp();
    done(QDialog::Accepted);
}
