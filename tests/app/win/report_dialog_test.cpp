// "诊断报告..." on the Win32 dialog's system menu and its report window, under Wine, with a
// scripted run and a stand-in diagnosis. The report runs modally inside the WM_SYSCOMMAND that
// opens it, so each test acts from a timer that fires inside that loop.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/diagnosis_report.h"
#include "app/scripted_run.h"
#include "app/stand_in_diagnosis.h"
#include "app/win/linksurvey_dlg.h"
#include "app/win/report_dlg.h"
#include "app/win/resource.h"
#include "diagnosis/report_json.h"
#include "diagnosis/verdict.h"
#include "platform/win/wide_text.h"

namespace {

using namespace std::chrono_literals;

bool PumpUntil(HWND dlg, const std::function<bool()>& condition,
               std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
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

std::wstring ItemText(HWND window, int id) {
    HWND item = GetDlgItem(window, id);
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring WindowsLines(const std::string& utf8) {
    std::wstring lines;
    for (wchar_t c : platform::win::Widen(utf8)) {
        if (c == L'\n')
            lines += L'\r';
        lines += c;
    }
    return lines;
}

std::wstring ClipboardText() {
    std::wstring text;
    if (!OpenClipboard(nullptr))
        return L"(clipboard not opened)";
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data)); chars != nullptr) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

std::string FileBytes(const std::wstring& path) {
    std::ifstream file(platform::win::Narrow(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::wstring TemporaryFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, folder);
    std::wstring path = std::wstring(folder) + L"linksurvey-report-test-" +
                        std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

// The window that `owner` owns and shows, if any: the report over the dialog, a message box
// over the report.
HWND g_owner = nullptr;
BOOL CALLBACK FindOwned(HWND window, LPARAM found) {
    if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == g_owner) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}
HWND OwnedWindow(HWND owner) {
    g_owner = owner;
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindOwned, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::wstring g_messageBoxText;
BOOL CALLBACK AddText(HWND control, LPARAM) {
    wchar_t text[512] = {};
    GetWindowTextW(control, text, 512);
    g_messageBoxText += text;
    g_messageBoxText += L'\n';
    return TRUE;
}

// Inside the report's loop: `g_step` runs every tick until it returns true. A message box
// that a step opens runs a loop of its own; while it is up, the tick reads it and presses OK.
std::function<bool(HWND report)> g_step;
HWND g_dialog = nullptr;
bool g_inStep = false;

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    HWND report = OwnedWindow(g_dialog);
    if (report == nullptr)
        return;
    if (g_inStep) {
        if (HWND box = OwnedWindow(report); box != nullptr) {
            g_messageBoxText.clear();
            EnumChildWindows(box, AddText, 0);
            SendMessageW(box, WM_COMMAND, IDOK, 0);
        }
        return;
    }
    if (!g_step)
        return;
    g_inStep = true;
    const bool done = g_step(report);
    g_inStep = false;
    if (done)
        g_step = nullptr;
}

class ReportWindow : public testing::Test {
protected:
    ReportWindow() {
        FrontEndServices services = run_.Services();
        services.diagnose = diagnose_.Entry();
        dlg_ = std::make_unique<CLinkSurveyDlg>(std::move(services));
    }
    ~ReportWindow() override {
        diagnosisHold_.Release();
        g_step = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(dlg_->Create()); }

    HWND Hwnd() { return dlg_->GetSafeHwnd(); }
    bool RunFinished() {
        if (dlg_->Flags().m_bChecking)
            return false;
        PumpUntil(Hwnd(), [] { return true; });
        return IsWindowEnabled(GetDlgItem(Hwnd(), IDC_BTN_RECHECK)) != FALSE;
    }
    void RunToTheEnd() {
        const int runs = run_.RunsMade();
        if (runs == 0)
            dlg_->StartFirstRun();
        else
            dlg_->OnBnClickedRecheck();
        ASSERT_TRUE(
            PumpUntil(Hwnd(), [&] { return run_.RunsMade() == runs + 1 && RunFinished(); }));
    }
    // Opens the report from the system menu and runs `step` inside it until it says it is done
    // (having closed the report, or the dialog); returns once the report has closed.
    void WithReport(std::function<bool(HWND report)> step) {
        g_dialog = Hwnd();
        g_step = std::move(step);
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, Tick);
        SendMessageW(Hwnd(), WM_SYSCOMMAND, IDM_DIAGNOSIS_REPORT, 0);
        KillTimer(nullptr, timer);
        g_step = nullptr;
    }
    bool EntryGrayed() {
        SendMessageW(Hwnd(), WM_INITMENUPOPUP,
                     reinterpret_cast<WPARAM>(GetSystemMenu(Hwnd(), FALSE)), MAKELPARAM(0, TRUE));
        return (GetMenuState(GetSystemMenu(Hwnd(), FALSE), IDM_DIAGNOSIS_REPORT, MF_BYCOMMAND) &
                MF_GRAYED) != 0;
    }
    static void CloseReport(HWND report) { SendMessageW(report, WM_COMMAND, IDCANCEL, 0); }

    Gate diagnosisHold_;
    ScriptedRun run_;
    StandInDiagnosis diagnose_;
    std::unique_ptr<CLinkSurveyDlg> dlg_;
};

std::wstring MenuText(HMENU menu, int position) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
    return text;
}

// Between the window commands and the About item, which stays last; grayed until a run has
// finished.
TEST_F(ReportWindow, EntryAboveTheAboutItemGrayedUntilARunHasFinished) {
    HMENU menu = GetSystemMenu(Hwnd(), FALSE);
    const int n = GetMenuItemCount(menu);
    ASSERT_GE(n, 4);
    EXPECT_EQ(GetMenuState(menu, n - 4, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
    EXPECT_EQ(GetMenuItemID(menu, n - 3), UINT(IDM_DIAGNOSIS_REPORT));
    EXPECT_EQ(MenuText(menu, n - 3), L"诊断报告...");
    EXPECT_EQ(GetMenuState(menu, n - 2, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
    EXPECT_EQ(GetMenuItemID(menu, n - 1), UINT(IDM_ABOUTBOX));
    EXPECT_TRUE(EntryGrayed());
    SendMessageW(Hwnd(), WM_SYSCOMMAND, IDM_DIAGNOSIS_REPORT, 0);  // nothing to report yet
    EXPECT_EQ(diagnose_.Started(), 0);

    RunToTheEnd();
    EXPECT_FALSE(EntryGrayed());
}

// The verdict, the advice and the details once the diagnosis is back; copy and save.
TEST_F(ReportWindow, ShowsTheFindingsCopiesAndSaves) {
    RunToTheEnd();
    const std::wstring folder = TemporaryFolder();
    const std::wstring saved = folder + L"report.json";
    const std::wstring unwritable = folder + L"missing\\report.json";
    std::wstring verdict, advice, details, clipboard;
    std::vector<std::wstring> suggested;
    bool done = false;
    g_messageBoxText.clear();
    WithReport([&](HWND report) {
        CReportDlg* window = dlg_->ReportWindow();
        if (window == nullptr || !window->HasFindings())
            return false;
        verdict = ItemText(report, IDC_REPORT_VERDICT);
        advice = ItemText(report, IDC_REPORT_ADVICE);
        details = ItemText(report, IDC_REPORT_DETAILS);
        SendMessageW(GetDlgItem(report, IDC_BTN_COPY_REPORT), BM_CLICK, 0, 0);
        clipboard = ClipboardText();
        std::wstring answer = saved;
        window->SetSaveFileChooser([&](HWND, const std::wstring& start) {
            suggested.push_back(start);
            return answer;
        });
        SendMessageW(GetDlgItem(report, IDC_BTN_SAVE_JSON), BM_CLICK, 0, 0);
        answer = unwritable;
        SendMessageW(GetDlgItem(report, IDC_BTN_SAVE_JSON), BM_CLICK, 0, 0);
        CloseReport(report);
        done = true;
        return true;
    });
    ASSERT_TRUE(done) << "the findings never came";

    const diagnosis::Findings findings = StandInDiagnosis::FindingsFor(diagnose_.Records().at(0));
    const diagnosis::Verdict decided = diagnosis::DecideVerdict(findings);
    EXPECT_EQ(verdict, L"结论: 中等");
    std::wstring expectedAdvice;
    for (const diagnosis::Advice& piece : diagnosis::AdviseOn(findings, decided))
        expectedAdvice += (expectedAdvice.empty() ? L"" : L"\r\n") + std::wstring(L"建议: ") +
                          platform::win::Widen(std::string(piece.chinese));
    EXPECT_EQ(advice, expectedAdvice);
    EXPECT_EQ(details, WindowsLines(ReportPartsOf(findings).details));
    EXPECT_EQ(clipboard, WindowsLines(ReportText(findings)));
    // The first save suggests the name; a later one, where the last save went.
    EXPECT_EQ(suggested, (std::vector<std::wstring>{L"linksurvey-report.json", saved}));
    EXPECT_EQ(FileBytes(saved), diagnosis::ReportJson(findings));
    EXPECT_NE(g_messageBoxText.find(unwritable), std::wstring::npos) << "no message box";
    DeleteFileW(saved.c_str());
    RemoveDirectoryW(folder.c_str());
}

// The findings stay with their run: shown again at once, diagnosed anew after a new run.
TEST_F(ReportWindow, DiagnosesEachRunOnce) {
    RunToTheEnd();
    for (int open = 0; open < 2; ++open) {
        WithReport([&](HWND report) {
            if (!dlg_->ReportWindow()->HasFindings())
                return false;
            CloseReport(report);
            return true;
        });
    }
    EXPECT_EQ(diagnose_.Started(), 1);
    RunToTheEnd();
    // Held, so that the first look inside the window comes before the findings.
    diagnose_.HoldAt(&diagnosisHold_);
    bool shownAtOnce = true;
    WithReport([&](HWND report) {
        if (!dlg_->ReportWindow()->HasFindings()) {
            shownAtOnce = false;
            diagnosisHold_.Release();
            return false;
        }
        CloseReport(report);
        return true;
    });
    EXPECT_FALSE(shownAtOnce);
    EXPECT_EQ(diagnose_.Started(), 2);
}

// Closed during a slow diagnosis: the report goes at once and no new run can start; the
// dialog's close waits for the diagnosis, as it waits for a running check, and takes the
// report window with it.
TEST_F(ReportWindow, ClosedDuringTheDiagnosis) {
    RunToTheEnd();
    diagnose_.HoldAt(&diagnosisHold_);
    WithReport([&](HWND report) {
        CloseReport(report);
        return true;
    });
    EXPECT_TRUE(diagnosisHold_.WaitEntered());
    EXPECT_FALSE(dlg_->Ended());
    // A run started now would meet the diagnosis's port mapping at the router.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Hwnd(), IDC_BTN_RECHECK)));
    dlg_->OnBnClickedRecheck();
    EXPECT_EQ(run_.RunsMade(), 1) << "no run starts while the diagnosis runs";

    std::atomic<bool> released{false};
    std::thread releaser;
    bool endedBeforeRelease = true;
    WithReport([&](HWND) {
        releaser = std::thread([&] {
            std::this_thread::sleep_for(200ms);
            released = true;
            diagnosisHold_.Release();
        });
        SendMessageW(Hwnd(), WM_CLOSE, 0, 0);
        endedBeforeRelease = !released;
        return true;
    });
    if (releaser.joinable())
        releaser.join();
    EXPECT_FALSE(endedBeforeRelease) << "the close did not wait for the diagnosis";
    EXPECT_TRUE(dlg_->Ended());
    EXPECT_EQ(dlg_->ReportWindow(), nullptr);
    EXPECT_EQ(diagnose_.Started(), 1);
}

}  // namespace
