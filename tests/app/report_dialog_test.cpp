// "诊断报告..." in the dialog's menu and its report window, with a stand-in diagnosis: no test
// here reaches a network.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/diagnosis_report.h"
#include "app/linksurvey_dlg.h"
#include "app/report_dlg.h"
#include "diagnosis/report_json.h"
#include "diagnosis/verdict.h"
#include "scripted_run.h"
#include "stand_in_diagnosis.h"

namespace {

using namespace std::chrono_literals;

bool ProcessUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

class ReportDialog : public testing::Test {
protected:
    ReportDialog() {
        FrontEndServices services = run_.Services();
        services.diagnose = diagnose_.Entry();
        dlg_ = std::make_unique<CLinkSurveyDlg>(std::move(services));
    }
    // A test that ends early leaves nothing held: the dialog's end waits for both threads.
    ~ReportDialog() override {
        runHold_.Release();
        diagnosisHold_.Release();
    }

    QMenu& Menu() {
        menu_.clear();
        dlg_->FillContextMenu(menu_);
        return menu_;
    }
    QAction* Entry() { return menu_.findChild<QAction*>("IDM_DIAGNOSIS_REPORT"); }
    QPushButton* Recheck() { return dlg_->findChild<QPushButton*>("IDC_BTN_RECHECK"); }
    QStringList Lines() {
        QStringList lines;
        auto* log = dlg_->findChild<QListWidget*>("IDC_LIST_LOG");
        for (int i = 0; i < log->count(); ++i)
            lines << log->item(i)->text();
        return lines;
    }
    bool RunFinished() {
        if (dlg_->Flags().m_bChecking)
            return false;
        QCoreApplication::processEvents();
        return Recheck()->isEnabled();
    }
    void RunToTheEnd() {
        const int runs = run_.RunsMade();
        if (runs == 0)
            dlg_->OnInitDialog();
        else
            dlg_->OnBnClickedRecheck();
        ASSERT_TRUE(ProcessUntil([&] { return run_.RunsMade() == runs + 1 && RunFinished(); }));
    }

    // The report window the menu's entry opened, while it is shown.
    CReportDlg* Report() {
        auto* report = dlg_->findChild<CReportDlg*>("IDD_REPORT");
        return report != nullptr && report->isVisible() ? report : nullptr;
    }
    QString Text(const char* name) { return Report()->findChild<QLabel*>(name)->text(); }
    QPushButton* Button(const char* name) { return Report()->findChild<QPushButton*>(name); }
    bool ShowsFindings() { return Report() != nullptr && Report()->HasFindings(); }
    void CloseReport() {
        Report()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    Gate runHold_;
    Gate diagnosisHold_;
    ScriptedRun run_;
    StandInDiagnosis diagnose_;
    std::unique_ptr<CLinkSurveyDlg> dlg_;
    QMenu menu_;
};

// The entry has a group of its own between the window commands and the About item, which
// stays last; it is offered once a run has finished, not before and not during one.
TEST_F(ReportDialog, EntryBesideAboutEnabledOnlyAfterARun) {
    std::vector<QString> texts;
    for (QAction* action : Menu().actions())
        texts.push_back(action->isSeparator() ? QString("-") : action->text());
    EXPECT_EQ(texts, (std::vector<QString>{"最小化(&N)", "关闭(&C)", "-", "诊断报告...", "-",
                                           "关于 LinkSurvey(&A)..."}));
    EXPECT_FALSE(Entry()->isEnabled()) << "no run yet";

    run_.HoldNetworkCheckAt(&runHold_);
    dlg_->show();
    dlg_->OnInitDialog();
    ASSERT_TRUE(runHold_.WaitEntered());
    Menu();
    EXPECT_FALSE(Entry()->isEnabled()) << "a run in progress";
    dlg_->OnDiagnosisReport();
    EXPECT_EQ(Report(), nullptr);
    EXPECT_EQ(diagnose_.Started(), 0);

    runHold_.Release();
    ASSERT_TRUE(ProcessUntil([&] { return RunFinished(); }));
    Menu();
    EXPECT_TRUE(Entry()->isEnabled());
    Entry()->trigger();
    ASSERT_NE(Report(), nullptr);
    EXPECT_TRUE(Report()->isModal()) << "no new run may start while the report is open";
}

TEST(ReportEntry, AbsentWithoutADiagnosis) {
    ScriptedRun run;
    CLinkSurveyDlg dlg(run.Services());
    QMenu menu;
    dlg.FillContextMenu(menu);
    EXPECT_EQ(menu.findChild<QAction*>("IDM_DIAGNOSIS_REPORT"), nullptr);
    EXPECT_EQ(menu.actions().size(), 4);
}

// The diagnosis runs off the UI thread: the window shows its progress and the dialog goes on
// handling events until the findings come back; then the verdict, the advice and the details
// in the words of the report block.
TEST_F(ReportDialog, ProgressThenVerdictAdviceAndDetails) {
    dlg_->show();
    RunToTheEnd();
    diagnose_.HoldAt(&diagnosisHold_);
    dlg_->OnDiagnosisReport();  // returns while the diagnosis is held
    ASSERT_NE(Report(), nullptr);
    EXPECT_EQ(Text("IDC_REPORT_VERDICT"), QString("正在诊断..."));
    EXPECT_FALSE(Button("IDC_BTN_COPY_REPORT")->isEnabled());
    EXPECT_FALSE(Button("IDC_BTN_SAVE_JSON")->isEnabled());
    ASSERT_TRUE(diagnosisHold_.WaitEntered());

    diagnosisHold_.Release();
    ASSERT_TRUE(ProcessUntil([&] { return ShowsFindings(); }));
    ASSERT_EQ(diagnose_.Records().size(), 1u);
    const RunRecord record = diagnose_.Records()[0];
    QStringList recorded;
    for (const std::string& line : record.log)
        recorded << FromUtf8(line);
    EXPECT_EQ(recorded, Lines()) << "the diagnosis is given the run's record";

    const diagnosis::Findings findings = StandInDiagnosis::FindingsFor(record);
    const diagnosis::Verdict verdict = diagnosis::DecideVerdict(findings);
    ASSERT_EQ(verdict, diagnosis::Verdict::Moderate);
    EXPECT_EQ(Text("IDC_REPORT_VERDICT"), QString("结论: 中等"));
    const std::vector<diagnosis::Advice> advice = diagnosis::AdviseOn(findings, verdict);
    ASSERT_FALSE(advice.empty());
    QStringList adviceLines;
    for (const diagnosis::Advice& piece : advice)
        adviceLines << "建议: " + FromUtf8(std::string(piece.chinese));
    EXPECT_EQ(Text("IDC_REPORT_ADVICE"), adviceLines.join('\n'));
    const QString details =
        Report()->findChild<QPlainTextEdit*>("IDC_REPORT_DETAILS")->toPlainText();
    EXPECT_EQ(details, FromUtf8(ReportPartsOf(findings).details).trimmed());
    EXPECT_TRUE(details.contains("NAT 映射行为: endpoint-independent")) << details.toStdString();
    EXPECT_TRUE(Button("IDC_BTN_COPY_REPORT")->isEnabled());
}

// Copy puts the text of `--text --report` on the clipboard, with the JSON beside it.
TEST_F(ReportDialog, CopyPutsTheReportOnTheClipboard) {
    RunToTheEnd();
    dlg_->OnDiagnosisReport();
    ASSERT_TRUE(ProcessUntil([&] { return ShowsFindings(); }));
    QApplication::clipboard()->clear();
    QTest::mouseClick(Button("IDC_BTN_COPY_REPORT"), Qt::LeftButton);

    const diagnosis::Findings findings = StandInDiagnosis::FindingsFor(diagnose_.Records()[0]);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), FromUtf8(ReportText(findings)));
    EXPECT_TRUE(data->text().startsWith(Lines().first() + "\n")) << "the log comes first";
    EXPECT_EQ(data->data("application/json").toStdString(), diagnosis::ReportJson(findings));
}

// Save writes the JSON report whole where the user chose, over an older file; a file that
// cannot be written is said in a message box and leaves nothing behind.
TEST_F(ReportDialog, SaveWritesTheJsonOrSaysWhyNot) {
    RunToTheEnd();
    dlg_->OnDiagnosisReport();
    ASSERT_TRUE(ProcessUntil([&] { return ShowsFindings(); }));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath("report.json");
    {
        QFile older(saved);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write(QByteArray(100000, 'x'));
    }
    QString suggested;
    QString answer = saved;
    Report()->SetSaveFileChooser([&](QWidget*, const QString& start) {
        suggested = start;
        return answer;
    });

    QTest::mouseClick(Button("IDC_BTN_SAVE_JSON"), Qt::LeftButton);
    EXPECT_TRUE(suggested.endsWith("/linksurvey-report.json")) << suggested.toStdString();
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const diagnosis::Findings findings = StandInDiagnosis::FindingsFor(diagnose_.Records()[0]);
    EXPECT_EQ(file.readAll().toStdString(), diagnosis::ReportJson(findings));
    EXPECT_EQ(Report()->findChild<QMessageBox*>(), nullptr);

    answer = dir.filePath("missing/report.json");
    QTest::mouseClick(Button("IDC_BTN_SAVE_JSON"), Qt::LeftButton);
    auto* box = Report()->findChild<QMessageBox*>("IDD_SAVE_FAILED");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(QDir::toNativeSeparators(answer)))
        << box->text().toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"report.json"}));
    box->close();

    // A cancelled file dialog writes nothing and says nothing.
    answer.clear();
    QTest::mouseClick(Button("IDC_BTN_SAVE_JSON"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Report()->findChild<QMessageBox*>(), nullptr);
}

// The findings stay with the run they are about: opened again without a new run, the report
// shows them at once; after a new run, it diagnoses that run.
TEST_F(ReportDialog, DiagnosesEachRunOnce) {
    RunToTheEnd();
    dlg_->OnDiagnosisReport();
    ASSERT_TRUE(ProcessUntil([&] { return ShowsFindings(); }));
    CloseReport();

    dlg_->OnDiagnosisReport();
    EXPECT_TRUE(ShowsFindings()) << "shown at once";
    CloseReport();
    EXPECT_EQ(diagnose_.Started(), 1);

    RunToTheEnd();
    dlg_->OnDiagnosisReport();
    EXPECT_FALSE(ShowsFindings()) << "a new run, not yet diagnosed";
    ASSERT_TRUE(ProcessUntil([&] { return ShowsFindings(); }));
    EXPECT_EQ(diagnose_.Started(), 2);
    EXPECT_EQ(diagnose_.Records().size(), 2u);
}

// Closed during a slow diagnosis, the report window goes at once and the diagnosis goes on;
// opened again, it waits for the same diagnosis rather than starting another.
TEST_F(ReportDialog, ReportClosedDuringTheDiagnosis) {
    dlg_->show();
    RunToTheEnd();
    diagnose_.HoldAt(&diagnosisHold_);
    dlg_->OnDiagnosisReport();
    ASSERT_TRUE(diagnosisHold_.WaitEntered());
    QPointer<CReportDlg> first = Report();
    QTest::keyClick(first, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(dlg_->isVisible());

    dlg_->OnDiagnosisReport();
    ASSERT_NE(Report(), nullptr);
    EXPECT_FALSE(ShowsFindings());
    diagnosisHold_.Release();
    ASSERT_TRUE(ProcessUntil([&] { return ShowsFindings(); }));
    EXPECT_EQ(diagnose_.Started(), 1);
}

// A run started during a diagnosis would meet its port mapping at the router: "重新检查" waits
// for the diagnosis, even with the report window closed.
TEST_F(ReportDialog, NoNewRunDuringTheDiagnosis) {
    RunToTheEnd();
    diagnose_.HoldAt(&diagnosisHold_);
    dlg_->OnDiagnosisReport();
    ASSERT_TRUE(diagnosisHold_.WaitEntered());
    CloseReport();
    EXPECT_FALSE(Recheck()->isEnabled());
    dlg_->OnBnClickedRecheck();
    QCoreApplication::processEvents();
    EXPECT_EQ(run_.RunsMade(), 1) << "no run starts while the diagnosis runs";

    diagnosisHold_.Release();
    ASSERT_TRUE(ProcessUntil([&] { return Recheck()->isEnabled(); }));
    RunToTheEnd();
    EXPECT_EQ(run_.RunsMade(), 2);
}

// Closed during a slow diagnosis, the dialog vanishes with its report window and waits for
// the diagnosis to end, as it waits for a running check.
TEST_F(ReportDialog, DialogClosedDuringTheDiagnosis) {
    dlg_->show();
    RunToTheEnd();
    diagnose_.HoldAt(&diagnosisHold_);
    dlg_->OnDiagnosisReport();
    ASSERT_TRUE(diagnosisHold_.WaitEntered());
    QPointer<CReportDlg> report = Report();

    std::atomic<bool> released{false};
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        released = true;
        diagnosisHold_.Release();
    });
    dlg_->close();
    const bool releasedBeforeEnd = released;
    releaser.join();
    EXPECT_TRUE(releasedBeforeEnd) << "the close did not wait for the diagnosis";
    EXPECT_FALSE(dlg_->isVisible());
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(report.isNull());
    Menu();
    EXPECT_FALSE(Entry()->isEnabled());
    dlg_.reset();
}

}  // namespace
