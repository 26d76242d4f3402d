// The Win32 dialog with a scripted run, under Wine: its messages pass through
// IsDialogMessage here as in the dialog's own modal loop, so the keys take the system's way.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/scripted_run.h"
#include "app/watched_block.h"
#include "app/win/linksurvey_dlg.h"
#include "app/win/resource.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::wstring>;

// Allocates n+1 bytes with new[], zero-filled so the copy is terminated; the block goes through
// the watched array operators.
platform::MessageText Text(const char* text) {
    const size_t n = std::strlen(text);
    platform::MessageText block(new char[n + 1]());
    std::memcpy(block.get(), text, n);
    return block;
}

// Packs the byte length shifted left one bit, with the low bit set to start a new line; "a" gives
// 3.
int NewLine(const char* text) {
    return static_cast<int>(std::strlen(text) << 1) | 1;
}
// The low bit stays clear, so the text joins the last line; "a" gives 2.
int Append(const char* text) {
    return static_cast<int>(std::strlen(text) << 1);
}

// Handles the thread's messages, those of `dlg` through the dialog manager, until `condition`
// holds or `limit` has passed.
bool PumpUntil(HWND dlg, const std::function<bool()>& condition,
               std::chrono::milliseconds limit = 5s) {
    // Drains the queue completely, then tests `condition`, so a condition met by the final drain
    // still counts even past the deadline. Between passes it waits at most 10 ms for new input.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Keys bound for the dialog go through the dialog manager as in a modal loop; a null
            // `dlg` dispatches everything directly.
            if (dlg == nullptr || !IsDialogMessageW(dlg, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// What a key does to the focused control: its key-down and key-up, through the dialog manager.
void PressKey(HWND dlg, UINT key) {
    HWND focus = GetFocus();
    PostMessageW(focus, WM_KEYDOWN, key, 1);
    // Key-up sets the previous-state bit (30) and the transition bit (31); both messages have a
    // repeat count of 1.
    PostMessageW(focus, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
    // The condition never holds, so this is a fixed 100 ms pump that lets the key take effect.
    PumpUntil(
        dlg, [] { return false; }, 100ms);
}

class Dialog : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dlg_.Create()); }

    HWND Hwnd() { return dlg_.GetSafeHwnd(); }
    HWND Log() { return GetDlgItem(Hwnd(), IDC_LIST_LOG); }
    HWND Recheck() { return GetDlgItem(Hwnd(), IDC_BTN_RECHECK); }
    HWND CloseButton() { return GetDlgItem(Hwnd(), IDC_BTN_CLOSE); }
    // With lParam TRUE, wParam is the control's handle, and the dialog manager moves the focus and
    // the default-button state together.
    void Focus(HWND control) { SendMessageW(Hwnd(), WM_NEXTDLGCTL, (WPARAM)control, TRUE); }

    Lines LogLines() {
        Lines lines;
        const int n = static_cast<int>(SendMessageW(Log(), LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            // One extra character for the terminator that LB_GETTEXT writes; resize then trims to
            // the length it returned.
            std::wstring line(SendMessageW(Log(), LB_GETTEXTLEN, i, 0) + 1, L'\0');
            line.resize(SendMessageW(Log(), LB_GETTEXT, i, (LPARAM)line.data()));
            lines.push_back(line);
        }
        return lines;
    }
    bool Pump(const std::function<bool()>& condition) { return PumpUntil(Hwnd(), condition); }
    void PumpPending() {
        // The condition holds at once, so this is one pass over what is queued.
        PumpUntil(Hwnd(), [] { return true; });
    }
    // Every post of a run comes before it clears m_bChecking, so one more pass over the
    // queue after that shows the whole run.
    bool RunFinished() {
        if (dlg_.Flags().m_bChecking)
            return false;
        PumpPending();
        // The run is over once the Recheck button has been re-enabled by that drained post.
        return IsWindowEnabled(Recheck()) != FALSE;
    }
    void PostLine(const char* text, int packed) { dlg_.PostCheckMessage(Text(text), packed); }

    // Declared before dlg_, so it is built first and destroyed last; the dialog's services point
    // into it.
    ScriptedRun run_;
    CLinkSurveyDlg dlg_{run_.Services()};
};

TEST_F(Dialog, AppendJoinsTheLastLine) {
    PostLine("开始检查用户网络环境...", NewLine("开始检查用户网络环境..."));
    // Completes the first line instead of adding one, giving the joined text.
    PostLine("...成功连接到网络", Append("...成功连接到网络"));
    PostLine(" ", NewLine(" "));
    // A text from outside the catalogue is shown all the same.
    PostLine("δ 文本", NewLine("δ 文本"));
    PumpPending();
    EXPECT_EQ(LogLines(), (Lines{L"开始检查用户网络环境......成功连接到网络", L" ", L"δ 文本"}));
}

TEST_F(Dialog, LineAfterCloseBeganIsDroppedAndFreed) {
    // The close comes first, so the line posted after it must be dropped, and its block is still
    // freed.
    SendMessageW(Hwnd(), WM_CLOSE, 0, 0);
    platform::MessageText late = Text("开始尝试与服务器通信...");
    WatchBlock(late.get());
    dlg_.PostCheckMessage(std::move(late), NewLine("开始尝试与服务器通信..."));
    PumpPending();
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(WatchedBlockFreed());
}

TEST(DialogLifetime, LineNeverDeliveredIsFreed) {
    ScriptedRun run;
    auto dlg = std::make_unique<CLinkSurveyDlg>(run.Services());
    ASSERT_TRUE(dlg->Create());
    platform::MessageText text = Text("...成功");
    WatchBlock(text.get());
    dlg->PostCheckMessage(std::move(text), Append("...成功"));
    EXPECT_FALSE(WatchedBlockFreed());
    // No pump runs between the post and the reset, so the block is freed only when the queued
    // message goes away with the window.
    dlg.reset();  // the message dies with the window
    EXPECT_TRUE(WatchedBlockFreed());
}

TEST_F(Dialog, ConnectionTypeAfterCloseIsKnownButNotStored) {
    // It returns 1 while the dialog is open and 0 after the close, yet the type is still marked
    // known; it stays 0, not the 1 that was sent.
    EXPECT_EQ(SendMessageW(Hwnd(), WM_CONNECTION_TYPE, 0, 0), 1);
    SendMessageW(Hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(SendMessageW(Hwnd(), WM_CONNECTION_TYPE, 1, 0), 0);
    EXPECT_TRUE(dlg_.Flags().m_bTypeKnown);
    EXPECT_EQ(dlg_.Flags().m_nConnectionType, 0);
}

TEST_F(Dialog, RecheckDuringARunChangesNothing) {
    Gate gate;
    run_.HoldNetworkCheckAt(&gate);
    dlg_.StartFirstRun();
    ASSERT_TRUE(gate.WaitEntered());
    // The first line shows and Recheck is disabled while the gate holds the network check.
    ASSERT_TRUE(Pump([&] { return LogLines().size() == 1 && !IsWindowEnabled(Recheck()); }));

    // The handler is called directly and through a real button click; neither may start a second
    // run.
    dlg_.OnBnClickedRecheck();
    SendMessageW(Recheck(), BM_CLICK, 0, 0);
    PumpPending();
    EXPECT_EQ(LogLines(), (Lines{L"开始检查用户网络环境..."}));
    EXPECT_EQ(run_.RunsMade(), 1);

    gate.Release();
    ASSERT_TRUE(Pump([&] { return RunFinished(); }));
    // With every check passing, the log ends on the blank separator line.
    EXPECT_EQ(LogLines().back(), L" ");
    EXPECT_EQ(run_.UpnpPrepared(), 1);

    // After the run, a click clears the log and runs the whole sequence again.
    const size_t firstRunLines = LogLines().size();
    SendMessageW(Recheck(), BM_CLICK, 0, 0);
    ASSERT_TRUE(Pump([&] { return run_.RunsMade() == 2 && RunFinished(); }));
    const Lines lines = LogLines();
    // The same line count and the completed network line first show that the log was cleared
    // before the second run.
    EXPECT_EQ(lines.size(), firstRunLines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), L"开始检查用户网络环境......成功连接到网络");
}

// The log stops following new lines while an earlier line is selected, and follows again
// once the last line (or nothing) is selected.
TEST_F(Dialog, AutoScrollFollowsTheSelection) {
    const auto topIndex = [&] { return SendMessageW(Log(), LB_GETTOPINDEX, 0, 0); };
    // Forty lines overflow the list box, so following new lines has scrolled the top index above
    // 0.
    for (int i = 0; i < 40; ++i)
        dlg_.OnCheckMessage((WPARAM)Text("...成功").release(), NewLine("...成功"));
    EXPECT_GT(topIndex(), 0);
    SendMessageW(Log(), LB_SETCURSEL, 0, 0);
    SendMessageW(Log(), LB_SETTOPINDEX, 0, 0);
    // An earlier line is selected, so the new line is added without scrolling back down.
    dlg_.OnCheckMessage((WPARAM)Text("a").release(), NewLine("a"));
    EXPECT_FALSE(dlg_.AutoScroll());
    EXPECT_EQ(topIndex(), 0);

    // Index 40 is the last line: 40 lines plus "a".
    SendMessageW(Log(), LB_SETCURSEL, 40, 0);
    dlg_.OnCheckMessage((WPARAM)Text("b").release(), Append("b"));
    EXPECT_TRUE(dlg_.AutoScroll());
    EXPECT_GT(topIndex(), 0);
    EXPECT_EQ(SendMessageW(Log(), LB_GETCURSEL, 0, 0), 40) << "the append keeps the selection";
    EXPECT_EQ(LogLines().back(), L"ab");

    // With nothing selected the log follows new lines again.
    SendMessageW(Log(), LB_SETCURSEL, (WPARAM)-1, 0);
    SendMessageW(Log(), LB_SETTOPINDEX, 0, 0);
    dlg_.OnCheckMessage((WPARAM)Text("c").release(), NewLine("c"));
    EXPECT_TRUE(dlg_.AutoScroll());
    EXPECT_GT(topIndex(), 0);
}

struct CloseRow {
    const char* name;
    std::function<void(HWND dlg)> close;
    INT_PTR result;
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
    dlg_.StartFirstRun();
    ASSERT_TRUE(gate.WaitEntered());
    ASSERT_TRUE(Pump([&] { return LogLines().size() == 1; }));

    // Atomics because the releaser thread writes them while this thread reads them.
    std::atomic<bool> released{false};
    std::atomic<bool> visibleAtRelease{true};
    HWND hwnd = Hwnd();
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        // Visibility is read before `released` is set, so it shows the window's state while the
        // check was still held.
        visibleAtRelease = IsWindowVisible(hwnd) != FALSE;
        released = true;
        gate.Release();
    });
    // The close runs on this thread; if the dialog had ended before the releaser let the check go,
    // the close did not wait for the check thread.
    GetParam().close(Hwnd());
    const bool endedBeforeRelease = dlg_.Ended() && !released;
    Pump([&] { return dlg_.Ended(); });
    releaser.join();

    EXPECT_FALSE(endedBeforeRelease) << "the close did not wait for the check thread";
    EXPECT_TRUE(dlg_.Ended());
    EXPECT_EQ(dlg_.Result(), GetParam().result);
    EXPECT_FALSE(visibleAtRelease) << "the window stayed while the check ran";
    EXPECT_TRUE(run_.NetworkCheckDone());
    EXPECT_FALSE(dlg_.Flags().m_bRunning);
    PumpPending();
    // Only the line posted before the hold remains; the held check's outcome is never appended.
    EXPECT_EQ(LogLines(), (Lines{L"开始检查用户网络环境..."}));
    EXPECT_EQ(run_.UpnpReleased(), 1);
    EXPECT_EQ(run_.RunsMade(), 1);
}

// Each way of closing gives IDCANCEL except the Close button, which ends with IDOK.
const CloseRow kCloseRows[] = {
    {"TitleBarClose", [](HWND dlg) { SendMessageW(dlg, WM_CLOSE, 0, 0); }, IDCANCEL},
    {"SystemMenuCloseAndAltF4", [](HWND dlg) { SendMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0); },
     IDCANCEL},
    {"EscapeKey", [](HWND dlg) { PressKey(dlg, VK_ESCAPE); }, IDCANCEL},
    {"CloseButton", [](HWND dlg) { SendMessageW(GetDlgItem(dlg, IDC_BTN_CLOSE), BM_CLICK, 0, 0); },
     IDOK},
};

INSTANTIATE_TEST_SUITE_P(Sequences, CloseWhileRunning, testing::ValuesIn(kCloseRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Enter and Space press the focused button; neither button is a default button, so Enter
// anywhere else does nothing.
struct KeyRow {
    const char* name;
    UINT key;
};

const KeyRow kPressKeys[] = {{"Enter", VK_RETURN}, {"Space", VK_SPACE}};

void PrintTo(const KeyRow& row, std::ostream* os) {
    *os << row.name;
}

class DialogKeys : public Dialog, public testing::WithParamInterface<KeyRow> {};

TEST_P(DialogKeys, OnTheFocusedRecheckButtonStartARun) {
    Focus(Recheck());
    ASSERT_EQ(GetFocus(), Recheck());
    PressKey(Hwnd(), GetParam().key);
    // The key starts a run, and when it ends the dialog is still open with m_bRunning still set.
    EXPECT_TRUE(Pump([&] { return run_.RunsMade() == 1 && RunFinished(); }));
    EXPECT_TRUE(dlg_.Flags().m_bRunning);
    EXPECT_FALSE(dlg_.Ended());
}

TEST_P(DialogKeys, OnTheFocusedCloseButtonClose) {
    Focus(CloseButton());
    PressKey(Hwnd(), GetParam().key);
    // No run is in progress, so the close ends the dialog at once and hides the window.
    EXPECT_TRUE(dlg_.Ended());
    EXPECT_EQ(dlg_.Result(), IDOK);
    EXPECT_FALSE(IsWindowVisible(Hwnd()));
}

TEST_P(DialogKeys, OnTheLogDoNothing) {
    Focus(Log());
    ASSERT_EQ(GetFocus(), Log());
    PressKey(Hwnd(), GetParam().key);
    EXPECT_TRUE(IsWindowVisible(Hwnd()));
    EXPECT_FALSE(dlg_.Ended());
    EXPECT_TRUE(dlg_.Flags().m_bRunning);
    // This fixture never starts a first run, so any run here would come from the key.
    EXPECT_EQ(run_.RunsMade(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, DialogKeys, testing::ValuesIn(kPressKeys),
                         [](const auto& info) { return std::string(info.param.name); });

std::wstring MenuText(HMENU menu, int position) {
    // Zeroed, so an item with no text reads as an empty string.
    wchar_t text[128] = {};
    GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
    return text;
}

std::wstring WindowText(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

TEST_F(Dialog, SystemMenuEndsWithTheAboutItemBelowASeparator) {
    HMENU menu = GetSystemMenu(Hwnd(), FALSE);
    ASSERT_NE(menu, nullptr);
    const int n = GetMenuItemCount(menu);
    ASSERT_GE(n, 2);
    // The separator is second-to-last and the About item is last.
    EXPECT_EQ(GetMenuState(menu, n - 2, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
    EXPECT_EQ(GetMenuItemID(menu, n - 1), UINT(IDM_ABOUTBOX));
    EXPECT_EQ(MenuText(menu, n - 1), L"关于 LinkSurvey(&A)...");
}

// What the About box showed, read while it was open.
struct AboutSeen {
    std::wstring caption;
    std::vector<std::wstring> texts;
    bool okIsDefault = false;
    bool hasIcon = false;
    bool ownedByDialog = false;
    bool dialogDisabled = false;
    RECT client{};
    // Given in dialog units; MapDialogRect later converts it to pixels with the About box's own
    // font.
    RECT specified{0, 0, 235, 55};
};

// Globals because the timer callbacks receive no context of their own.
AboutSeen g_about;
HWND g_aboutOwner = nullptr;

BOOL CALLBACK ReadAboutControl(HWND control, LPARAM) {
    if (GetDlgCtrlID(control) == IDOK) {
        // The low four bits of a button's style hold its type; the OK text is recorded in
        // enumeration order with the other texts.
        g_about.okIsDefault = (GetWindowLongW(control, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON;
        g_about.texts.push_back(WindowText(control));
    } else if ((GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        g_about.hasIcon = SendMessageW(control, STM_GETICON, 0, 0) != 0;
    } else if (!WindowText(control).empty()) {
        g_about.texts.push_back(WindowText(control));
    }
    return TRUE;
}

BOOL CALLBACK FindAbout(HWND window, LPARAM found) {
    if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == g_aboutOwner) {
        *reinterpret_cast<HWND*>(found) = window;
        // FALSE stops the enumeration at the first visible window owned by the dialog.
        return FALSE;
    }
    return TRUE;
}

// Runs inside the About box's own modal loop: reads the box, then presses "确定".
void CALLBACK ReadAndCloseAbout(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND about = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindAbout, reinterpret_cast<LPARAM>(&about));
    // The box may not be up yet; the timer stays and retries every 50 ms.
    if (about == nullptr)
        return;
    KillTimer(nullptr, timer);
    g_about.caption = WindowText(about);
    g_about.ownedByDialog = true;
    g_about.dialogDisabled = !IsWindowEnabled(g_aboutOwner);
    GetClientRect(about, &g_about.client);
    MapDialogRect(about, &g_about.specified);
    EnumChildWindows(about, ReadAboutControl, 0);
    // Clicking OK ends the box's modal loop, which lets the test's SendMessageW return.
    SendMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
}

TEST_F(Dialog, AboutItemShowsTheAboutBoxModally) {
    g_about = {};
    g_aboutOwner = Hwnd();
    // A thread timer with no window; its callback runs when the About box's modal loop dispatches
    // the timer message.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, ReadAndCloseAbout);
    SendMessageW(Hwnd(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);  // returns once the box has closed
    // Also ends the timer if the box never appeared.
    KillTimer(nullptr, timer);

    ASSERT_TRUE(g_about.ownedByDialog) << "no About box came up";
    EXPECT_EQ(g_about.caption, L"关于 LinkSurvey");
    EXPECT_TRUE(g_about.dialogDisabled);
    EXPECT_TRUE(g_about.okIsDefault);
    EXPECT_TRUE(g_about.hasIcon);
    EXPECT_EQ(g_about.texts, (Lines{L"LinkSurvey 1.0 版", L"用户网络环境检测工具", L"确定"}));
    // The client area matches 235 by 55 dialog units in the box's font.
    EXPECT_EQ(g_about.client.right, g_about.specified.right);
    EXPECT_EQ(g_about.client.bottom, g_about.specified.bottom);
    EXPECT_TRUE(IsWindowEnabled(Hwnd()));
    EXPECT_FALSE(dlg_.Ended());
}

using Corners = std::array<LONG, 4>;  // left, top, right, bottom

// Converts a rectangle given in dialog units to pixels using the dialog's font.
Corners DialogUnits(HWND dlg, int x, int y, int width, int height) {
    RECT rect{x, y, x + width, y + height};
    MapDialogRect(dlg, &rect);
    return {rect.left, rect.top, rect.right, rect.bottom};
}

Corners PlaceInDialog(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    // Screen coordinates to the parent's client coordinates; the RECT is read as two POINTs.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right, rect.bottom};
}

TEST_F(Dialog, SizesInDialogUnitsOfItsFont) {
    RECT client;
    GetClientRect(Hwnd(), &client);
    EXPECT_EQ((Corners{0, 0, client.right, client.bottom}), DialogUnits(Hwnd(), 0, 0, 320, 207));
    EXPECT_EQ(PlaceInDialog(Log()), DialogUnits(Hwnd(), 7, 7, 306, 154));
    EXPECT_EQ(PlaceInDialog(Recheck()), DialogUnits(Hwnd(), 64, 171, 50, 14));
    EXPECT_EQ(PlaceInDialog(CloseButton()), DialogUnits(Hwnd(), 183, 171, 50, 14));

    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Hwnd(), WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, L"宋体");
    HDC screen = GetDC(nullptr);
    // At 96 dpi, MulDiv(9, 96, 72) is 12, so the font height is -12: 9 points measured as
    // character height.
    EXPECT_EQ(font.lfHeight, -MulDiv(9, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);

    EXPECT_EQ(WindowText(Hwnd()), L"用户环境检测");
    EXPECT_EQ(WindowText(Recheck()), L"重新检查");
    EXPECT_EQ(WindowText(CloseButton()), L"关闭");
}

// The styles that make the window's behaviour: one table of what must be set and what must not.
TEST_F(Dialog, StylesAndTabOrder) {
    struct Row {
        const char* name;
        HWND window;
        int which;
        LONG set;
        LONG clear;
    };
    const Row rows[] = {
        {"dialog", Hwnd(), GWL_STYLE, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME,
         WS_MAXIMIZEBOX | WS_THICKFRAME},
        {"dialog ex", Hwnd(), GWL_EXSTYLE, WS_EX_APPWINDOW, 0},
        // The vertical scroll bar comes and goes with the lines; the border is drawn as the
        // dialog's controls draw theirs, the client edge.
        {"log", Log(), GWL_STYLE, WS_TABSTOP | LBS_NOINTEGRALHEIGHT,
         LBS_NOTIFY | LBS_SORT | LBS_MULTIPLESEL | LBS_EXTENDEDSEL},
        {"log ex", Log(), GWL_EXSTYLE, WS_EX_CLIENTEDGE, 0},
        {"recheck", Recheck(), GWL_STYLE, WS_TABSTOP, BS_DEFPUSHBUTTON},
        {"close", CloseButton(), GWL_STYLE, WS_TABSTOP, BS_DEFPUSHBUTTON},
    };
    for (const Row& row : rows) {
        const LONG style = GetWindowLongW(row.window, row.which);
        EXPECT_EQ(style & row.set, row.set) << row.name;
        EXPECT_EQ(style & row.clear, 0) << row.name;
    }
    // Tab moves through Log, Recheck, Close and back to Log.
    EXPECT_EQ(GetNextDlgTabItem(Hwnd(), Log(), FALSE), Recheck());
    EXPECT_EQ(GetNextDlgTabItem(Hwnd(), Recheck(), FALSE), CloseButton());
    EXPECT_EQ(GetNextDlgTabItem(Hwnd(), CloseButton(), FALSE), Log());
    EXPECT_NE(SendMessageW(Hwnd(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(Hwnd(), WM_GETICON, ICON_SMALL, 0), 0);
}

// The program's way: the dialog's own modal loop, the first run started as it opens, ended by
// "关闭" once the run is over.
CLinkSurveyDlg* g_modal = nullptr;

// The same test as RunFinished, but without pumping, because it already runs inside DoModal's
// message loop.
void CALLBACK CloseWhenRunEnded(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dlg = g_modal->GetSafeHwnd();
    // No window yet, a run still going, or Recheck still disabled: try again on the next tick.
    if (dlg == nullptr || g_modal->Flags().m_bChecking ||
        !IsWindowEnabled(GetDlgItem(dlg, IDC_BTN_RECHECK))) {
        return;
    }
    KillTimer(nullptr, timer);
    SendMessageW(GetDlgItem(dlg, IDC_BTN_CLOSE), BM_CLICK, 0, 0);
}

TEST(ModalDialog, RunsTheFirstCheckAndEndsOnTheCloseButton) {
    ScriptedRun run;
    CLinkSurveyDlg dlg(run.Services());
    g_modal = &dlg;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, CloseWhenRunEnded);
    // The Close button ends the modal loop with IDOK.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    KillTimer(nullptr, timer);
    // DoModal has destroyed the window by the time it returns.
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
    EXPECT_EQ(run.RunsMade(), 1);
    EXPECT_EQ(run.UpnpPrepared(), 1);
    EXPECT_EQ(run.UpnpReleased(), 1);
    g_modal = nullptr;
}

}  // namespace
