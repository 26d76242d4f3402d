/*
 * Qt tests for the check dialog and the about box, with the dialog driven by a ScriptedRun's
 * services instead of a real check. Messages from a run reach the dialog as queued calls, so the
 * tests handle the event queue (ProcessPending, ProcessUntil) before they look at the log. A Gate
 * holds the run's network check on its worker thread, so a test can act while a check is in
 * progress. WatchBlock and WatchedBlockFreed tell whether a posted text block was freed. The
 * remaining tests pin down keys, tab order, the context menu and the fixed layout in dialog units.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "app/about_dlg.h"
#include "app/dialog_units.h"
#include "app/linksurvey_dlg.h"
#include "scripted_run.h"
#include "watched_block.h"

namespace {

using namespace std::chrono_literals;

// Handles the queued calls until `condition` holds.
bool ProcessUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    // Each pass handles events for at most 10 ms and then checks the condition again. False when
    // the limit passes first.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void ProcessPending() {
    // One pass over what is queued now; posts made after it wait for the next pass.
    QCoreApplication::processEvents();
}

platform::MessageText Text(const char* text) {
    const size_t n = std::strlen(text);
    // The () zero-fills the n+1 bytes, so the copied text ends with a zero byte without copying
    // one.
    platform::MessageText block(new char[n + 1]());
    std::memcpy(block.get(), text, n);
    return block;
}

int NewLine(const char* text) {
    // The length in bytes is shifted left one bit, and the low bit is 1 for a new line and 0 for
    // an append. For "a", NewLine gives 3 and Append gives 2. strlen counts UTF-8 bytes, so each
    // Chinese character adds 3.
    return static_cast<int>(std::strlen(text) << 1) | 1;
}
int Append(const char* text) {
    return static_cast<int>(std::strlen(text) << 1);
}

class Dialog : public testing::Test {
protected:
    // The widgets are found by their object names.
    QListWidget* Log() { return dlg_.findChild<QListWidget*>("IDC_LIST_LOG"); }
    QPushButton* Recheck() { return dlg_.findChild<QPushButton*>("IDC_BTN_RECHECK"); }
    QPushButton* CloseButton() { return dlg_.findChild<QPushButton*>("IDC_BTN_CLOSE"); }
    QStringList Lines() {
        QStringList lines;
        for (int i = 0; i < Log()->count(); ++i)
            lines << Log()->item(i)->text();
        return lines;
    }
    // Every post of a run comes before it clears m_bChecking, so one more pass over the
    // queue after that shows the whole run.
    bool RunFinished() {
        // A run in progress has not finished, whatever the queue holds.
        if (dlg_.Flags().m_bChecking)
            return false;
        ProcessPending();
        // The Recheck button comes back once the run's last message has been handled.
        return Recheck()->isEnabled();
    }

    ScriptedRun run_;
    // Declared after run_, so the dialog is built from run_'s services and destroyed before run_.
    CLinkSurveyDlg dlg_{run_.Services()};
};

TEST_F(Dialog, AppendJoinsTheLastLine) {
    // The append joins the first line, so the log shows two items: the joined line and " ".
    dlg_.PostCheckMessage(Text("开始检查用户网络环境..."), NewLine("开始检查用户网络环境..."));
    dlg_.PostCheckMessage(Text("...成功连接到网络"), Append("...成功连接到网络"));
    dlg_.PostCheckMessage(Text(" "), NewLine(" "));
    ProcessPending();
    EXPECT_EQ(Lines(), QStringList({"开始检查用户网络环境......成功连接到网络", " "}));
}

TEST_F(Dialog, LineAfterCloseBeganIsDroppedAndFreed) {
    // Shown and then closed, so the line posted afterwards is not shown, and its block must still
    // be freed.
    dlg_.show();
    dlg_.close();
    platform::MessageText late = Text("开始尝试与服务器通信...");
    WatchBlock(late.get());
    dlg_.PostCheckMessage(std::move(late), NewLine("开始尝试与服务器通信..."));
    ProcessPending();
    EXPECT_EQ(Log()->count(), 0);
    EXPECT_TRUE(WatchedBlockFreed());
}

TEST(DialogLifetime, LineNeverDeliveredIsFreed) {
    ScriptedRun run;
    auto dlg = std::make_unique<CLinkSurveyDlg>(run.Services());
    platform::MessageText text = Text("...成功");
    WatchBlock(text.get());
    dlg->PostCheckMessage(std::move(text), Append("...成功"));
    EXPECT_FALSE(WatchedBlockFreed());
    // The block is freed when the dialog is destroyed, before any pass over the queue.
    dlg.reset();  // the queued call dies with the dialog
    EXPECT_TRUE(WatchedBlockFreed());
    ProcessPending();
}

TEST_F(Dialog, ConnectionTypeAfterCloseIsKnownButNotStored) {
    // Before the close, OnConnectionType(0) answers 1. After it, a posted type marks the type as
    // known but leaves the stored type at 0.
    EXPECT_EQ(dlg_.OnConnectionType(0), 1);
    dlg_.show();
    dlg_.close();
    dlg_.PostConnectionType(1);
    ProcessPending();
    EXPECT_TRUE(dlg_.Flags().m_bTypeKnown);
    EXPECT_EQ(dlg_.Flags().m_nConnectionType, 0);
}

TEST_F(Dialog, RecheckDuringARunChangesNothing) {
    Gate gate;
    run_.HoldNetworkCheckAt(&gate);
    dlg_.show();
    dlg_.OnInitDialog();
    // The worker thread is held inside the network check; the test waits until its first line
    // shows and Recheck is disabled.
    ASSERT_TRUE(gate.WaitEntered());
    ASSERT_TRUE(ProcessUntil([&] { return Log()->count() == 1 && !Recheck()->isEnabled(); }));

    // Both a direct handler call and a real click are tried; neither starts a second run or adds a
    // line.
    dlg_.OnBnClickedRecheck();
    QTest::mouseClick(Recheck(), Qt::LeftButton);
    ProcessPending();
    EXPECT_EQ(Lines(), QStringList({"开始检查用户网络环境..."}));
    EXPECT_EQ(run_.RunsMade(), 1);

    gate.Release();
    // Once released, the run ends with the " " line and prepares UPnP once.
    ASSERT_TRUE(ProcessUntil([&] { return RunFinished(); }));
    EXPECT_EQ(Lines().last(), " ");
    EXPECT_EQ(run_.UpnpPrepared(), 1);

    // After the run, a click clears the log and runs the whole sequence again.
    QTest::mouseClick(Recheck(), Qt::LeftButton);
    ASSERT_TRUE(ProcessUntil([&] { return run_.RunsMade() == 2 && RunFinished(); }));
    ASSERT_FALSE(Lines().isEmpty());
    EXPECT_EQ(Lines().first(), "开始检查用户网络环境......成功连接到网络");
    // The joined first line appears once, so the first run's lines were cleared and not kept.
    EXPECT_EQ(Lines().count(QString("开始检查用户网络环境......成功连接到网络")), 1);
}

// One way of closing the dialog, with its row name.
struct CloseRow {
    const char* name;
    std::function<void(Dialog&, CLinkSurveyDlg&)> close;
};

void PrintTo(const CloseRow& row, std::ostream* os) {
    *os << row.name;
}

class CloseWhileRunning : public Dialog, public testing::WithParamInterface<CloseRow> {};

// The window vanishes at once, the running check finishes, its outcome is not shown, and
// only then does the dialog end.
TEST_P(CloseWhileRunning, WaitsForTheRunningCheck) {
    Gate gate;
    run_.HoldNetworkCheckAt(&gate);
    dlg_.show();
    dlg_.OnInitDialog();
    ASSERT_TRUE(gate.WaitEntered());
    ASSERT_TRUE(ProcessUntil([&] { return Log()->count() == 1; }));

    std::atomic<bool> released{false};
    // `released` is set before the gate opens, so it is true at the close's return only if the
    // close blocked until the check went on.
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        released = true;
        gate.Release();
    });
    // The close runs on this thread while the check is still held.
    GetParam().close(*this, dlg_);
    const bool releasedBeforeEnd = released;
    releaser.join();

    EXPECT_TRUE(releasedBeforeEnd) << "the close did not wait for the check thread";
    EXPECT_TRUE(run_.NetworkCheckDone());
    EXPECT_FALSE(dlg_.isVisible());
    EXPECT_FALSE(dlg_.Flags().m_bRunning);
    ProcessPending();
    // The check's later lines never reach the log, because its outcome is not shown after the
    // close.
    EXPECT_EQ(Lines(), QStringList({"开始检查用户网络环境..."}));
    // UPnP is released exactly once.
    EXPECT_EQ(run_.UpnpReleased(), 1);
}

const CloseRow kCloseRows[] = {
    {"TitleBarClose", [](Dialog&, CLinkSurveyDlg& dlg) { dlg.close(); }},
    {"EscapeKey", [](Dialog&, CLinkSurveyDlg& dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); }},
    {"CloseButton",
     [](Dialog&, CLinkSurveyDlg& dlg) {
         QTest::mouseClick(dlg.findChild<QPushButton*>("IDC_BTN_CLOSE"), Qt::LeftButton);
     }},
};

INSTANTIATE_TEST_SUITE_P(Sequences, CloseWhileRunning, testing::ValuesIn(kCloseRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys reach the focused widget first; what a button leaves goes up to the dialog.
struct KeyRow {
    const char* name;
    Qt::Key key;
};

// Each key is tried on the Recheck button, the Close button and the log.
const KeyRow kPressKeys[] = {
    {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"Space", Qt::Key_Space}};

void PrintTo(const KeyRow& row, std::ostream* os) {
    *os << row.name;
}

class DialogKeys : public Dialog, public testing::WithParamInterface<KeyRow> {};

TEST_P(DialogKeys, OnTheFocusedRecheckButtonStartRun) {
    dlg_.show();
    Recheck()->setFocus();
    ASSERT_EQ(dlg_.focusWidget(), Recheck());
    // The key goes straight to the focused button.
    QTest::keyClick(Recheck(), GetParam().key);
    // Checked before any pass over the queue, so the key starts the run at once.
    EXPECT_TRUE(dlg_.Flags().m_bChecking) << "the click started a run";
    EXPECT_TRUE(ProcessUntil([&] { return run_.RunsMade() == 1; }));
    EXPECT_TRUE(dlg_.Flags().m_bRunning);
}

TEST_P(DialogKeys, OnTheFocusedCloseButtonCloses) {
    dlg_.show();
    CloseButton()->setFocus();
    QTest::keyClick(CloseButton(), GetParam().key);
    ProcessPending();
    EXPECT_FALSE(dlg_.isVisible());
    // m_bRunning stays true while the dialog is open (see OnTheLogDoNothing) and is false after
    // the close.
    EXPECT_FALSE(dlg_.Flags().m_bRunning);
}

TEST_P(DialogKeys, OnTheLogDoNothing) {
    dlg_.show();
    Log()->setFocus();
    // With no default or auto-default button (see TabOrderAndNoDefaultButton), the key on the log
    // presses nothing.
    QTest::keyClick(Log(), GetParam().key);
    ProcessPending();
    EXPECT_TRUE(dlg_.isVisible());
    EXPECT_TRUE(dlg_.Flags().m_bRunning);
    EXPECT_EQ(run_.RunsMade(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, DialogKeys, testing::ValuesIn(kPressKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialog, ContextMenuEndsWithTheAboutItemBelowASeparator) {
    QMenu menu;
    // The menu is filled directly, without any right-click.
    dlg_.FillContextMenu(menu);
    const QList<QAction*> actions = menu.actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.last()->text(), QString("关于 LinkSurvey(&A)..."));
}

TEST_F(Dialog, RightClickOnTheLogOpensTheMenu) {
    dlg_.show();
    QString lastItem;
    // Queued before the event is sent, this runs on a later pass of the event loop. It finds the
    // open popup, records its last item and closes the popup.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            lastItem = menu->actions().last()->text();
            menu->close();
        }
    });
    QWidget* viewport = Log()->viewport();
    // A mouse-reason event at (5, 5) in the viewport, with the matching global position.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            viewport->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(viewport, &event);
    EXPECT_EQ(lastItem, QString("关于 LinkSurvey(&A)..."));
}

TEST_F(Dialog, FixedSizeFromDialogUnitsOfItsFont) {
    const DialogUnits du(dlg_.font());
    // Sizes are in dialog units, converted with the dialog's own font. Equal minimum and maximum
    // make the size fixed.
    EXPECT_EQ(dlg_.minimumSize(), du.Size(320, 207));
    EXPECT_EQ(dlg_.maximumSize(), du.Size(320, 207));
    EXPECT_EQ(Log()->geometry(), du.Rect(7, 7, 306, 154));
    EXPECT_EQ(Recheck()->geometry(), du.Rect(64, 171, 50, 14));
    EXPECT_EQ(CloseButton()->geometry(), du.Rect(183, 171, 50, 14));
    EXPECT_FALSE(dlg_.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // The family is printed on failure, so a missing CJK font shows which font was used instead.
    EXPECT_TRUE(dlg_.font().family().contains("CJK")) << dlg_.font().family().toStdString();
    EXPECT_EQ(dlg_.font().pointSize(), 9);
    EXPECT_EQ(dlg_.windowTitle(), QString("用户环境检测"));
}

TEST_F(Dialog, TabOrderAndNoDefaultButton) {
    std::vector<QWidget*> order;
    QWidget* w = Log();
    // Follows the focus chain from the log until it comes back round to the log, keeping only the
    // three widgets of interest.
    do {
        if (w == Log() || w == Recheck() || w == CloseButton())
            order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != Log());
    EXPECT_EQ(order, (std::vector<QWidget*>{Log(), Recheck(), CloseButton()}));
    for (QPushButton* button : {Recheck(), CloseButton()}) {
        // Neither button is a default, so Return or Enter elsewhere in the dialog presses neither.
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
}

// The log stops following new lines while an earlier line is selected, and follows again
// once the last line (or nothing) is selected.
TEST_F(Dialog, AutoScrollFollowsTheSelection) {
    // OnCheckMessage is called directly, so no pass over the queue is needed.
    for (const char* line : {"a", "b", "c"})
        dlg_.OnCheckMessage(Text(line), NewLine(line));
    // Selecting row 0 stops following, and adding "d" does not restore it. Row 3, the last of a to
    // d, follows again, and so does no selection.
    Log()->setCurrentRow(0);
    EXPECT_FALSE(dlg_.AutoScroll());
    dlg_.OnCheckMessage(Text("d"), NewLine("d"));
    EXPECT_FALSE(dlg_.AutoScroll());
    Log()->setCurrentRow(3);
    EXPECT_TRUE(dlg_.AutoScroll());
    Log()->clearSelection();
    EXPECT_TRUE(dlg_.AutoScroll());
}

TEST(AboutBox, CaptionTextsAndDefaultButton) {
    // The about box is fixed at 235 by 55 dialog units, with OK as its default button and a label
    // naming the version.
    CAboutDlg about;
    const DialogUnits du(about.font());
    EXPECT_EQ(about.windowTitle(), QString("关于 LinkSurvey"));
    EXPECT_EQ(about.minimumSize(), du.Size(235, 55));
    EXPECT_EQ(about.maximumSize(), du.Size(235, 55));
    auto* ok = about.findChild<QPushButton*>("IDOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QString("确定"));
    EXPECT_TRUE(ok->isDefault());
    QStringList texts;
    for (QLabel* label : about.findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts << label->text();
    }
    EXPECT_TRUE(texts.contains("LinkSurvey 1.0 版"));
}

}  // namespace
