/*
 * Shows the state the main dialog hands over (progress, failure or findings) in a modal window and
 * turns the findings into the copied or saved report. The main dialog calls ShowProgress,
 * ShowFindings or ShowFailure before or during DoModal; each stores the state and calls Refresh,
 * which fills the controls only while the window exists, and WM_INITDIALOG calls Refresh again so
 * the stored state appears once the window is made. The copy and save buttons read findings_, so
 * they work only in the findings state. Saving goes through the replaceable file chooser and
 * WriteFileWhole, which either replaces the file whole or leaves it untouched.
 */
#include "app/win/report_dlg.h"

#include <commdlg.h>

#include <cstring>
#include <utility>
#include <vector>

#include "app/diagnosis_report.h"
#include "app/win/resource.h"
#include "diagnosis/report_json.h"
#include "platform/win/wide_text.h"

namespace {

constexpr wchar_t kSuggestedName[] = L"linksurvey-report.json";

// UTF-16 with the line ends that edit controls and the clipboard's text take.
std::wstring WindowsLines(const std::string& utf8) {
    const std::wstring text = platform::win::Widen(utf8);
    std::wstring lines;
    lines.reserve(text.size() + text.size() / 16);
    for (wchar_t c : text) {
        if (c == L'\n')
            lines += L'\r';
        lines += c;
    }
    return lines;
}

// FormatMessageW allocates the text itself; trailing line ends and spaces are trimmed, and an
// empty result falls back to "error " plus the code, e.g. "error 5".
std::wstring SystemErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = length > 0 ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!words.empty() &&
           (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
        words.pop_back();
    return words.empty() ? L"error " + std::to_wstring(error) : words;
}

std::wstring AskSaveFile(HWND owner, const std::wstring& suggested) {
    // The suggested name is copied in at most size - 1 characters, so the buffer always keeps a
    // terminating zero for the dialog to read.
    std::vector<wchar_t> file(MAX_PATH * 4, L'\0');
    suggested.copy(file.data(), file.size() - 1);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = L"JSON (*.json)\0*.json\0";
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = L"保存诊断报告";
    dialog.lpstrDefExt = L"json";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    // Both a cancel and a dialog failure return empty, which OnSaveJson takes as "do nothing".
    if (!GetSaveFileNameW(&dialog))
        return {};
    return file.data();
}

// One clipboard format: `bytes` in a global block the clipboard takes over.
bool PutOnClipboard(UINT format, const void* bytes, size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == nullptr)
        return false;
    void* target = GlobalLock(block);
    if (target == nullptr) {
        GlobalFree(block);
        return false;
    }
    std::memcpy(target, bytes, size);
    GlobalUnlock(block);
    // Only a successful SetClipboardData hands the block to the clipboard; on failure it is still
    // ours and is freed here.
    if (SetClipboardData(format, block) == nullptr) {
        GlobalFree(block);
        return false;
    }
    return true;
}

}  // namespace

std::wstring WriteFileWhole(const std::wstring& path, const std::string& data) {
    // The temporary file goes in the folder of `path`, so that the rename stays on one volume.
    std::wstring folder = path;
    const size_t slash = folder.find_last_of(L"\\/");
    // Keeps the trailing separator, e.g. "C:\\d\\r.json" gives "C:\\d\\"; a bare file name gives
    // the current folder ".".
    folder = slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash + 1);
    wchar_t temporary[MAX_PATH + 16] = {};
    // With 0 as the unique number, GetTempFileNameW creates an empty file under a new name, which
    // is why the open below uses TRUNCATE_EXISTING rather than creating it.
    if (GetTempFileNameW(folder.c_str(), L"lsr", 0, temporary) == 0)
        return SystemErrorText(GetLastError());
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = ERROR_SUCCESS;
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
    } else {
        DWORD written = 0;
        if (!WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
            written != data.size() || !FlushFileBuffers(file))
            error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
        CloseHandle(file);
    }
    if (error == ERROR_SUCCESS &&
        !MoveFileExW(temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    // Any failure after the temporary file exists removes it, so no partial copy is left beside
    // the target.
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary);
        return SystemErrorText(error);
    }
    return {};
}

CReportDlg::CReportDlg() : chooseSaveFile_(AskSaveFile) {}

INT_PTR CReportDlg::DoModal(HWND owner) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_REPORT), owner,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

void CReportDlg::End() {
    // Once the window has gone, WM_NCDESTROY has nulled m_hWnd, so a late End does nothing.
    if (m_hWnd != nullptr)
        EndDialog(m_hWnd, IDCANCEL);
}

INT_PTR CALLBACK CReportDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dlg = reinterpret_cast<CReportDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            dlg = reinterpret_cast<CReportDlg*>(lParam);
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            dlg->m_hWnd = hwnd;
            // The state set before DoModal could not be shown yet, because Refresh returns early
            // without a window.
            dlg->Refresh();
            // The focus on "关闭" rather than on the details, whose text it would select.
            SetFocus(GetDlgItem(hwnd, IDCANCEL));
            // FALSE because the focus was already set by hand; TRUE would let the dialog move it
            // to the first control.
            return FALSE;
        case WM_NCDESTROY:
            // Clearing the handle turns later Show calls into state updates only, without writes
            // to a dead window.
            if (dlg != nullptr)
                dlg->m_hWnd = nullptr;
            return FALSE;
        case WM_COMMAND:
            // Messages that come before WM_INITDIALOG find no object stored yet and are left to
            // the default handling.
            if (dlg == nullptr || HIWORD(wParam) != BN_CLICKED)
                return FALSE;
            switch (LOWORD(wParam)) {
                case IDC_BTN_COPY_REPORT:
                    dlg->OnCopyReport();
                    return TRUE;
                case IDC_BTN_SAVE_JSON:
                    dlg->OnSaveJson();
                    return TRUE;
                case IDOK:
                case IDCANCEL:
                    EndDialog(hwnd, LOWORD(wParam));
                    return TRUE;
                default:
                    return FALSE;
            }
        default:
            return FALSE;
    }
}

void CReportDlg::ShowProgress() {
    state_ = State::Progress;
    findings_.reset();
    Refresh();
}

void CReportDlg::ShowFindings(const diagnosis::Findings& findings) {
    state_ = State::Findings;
    // Kept as a copy, so the window does not depend on the caller's findings living on.
    findings_ = findings;
    Refresh();
}

void CReportDlg::ShowFailure() {
    state_ = State::Failure;
    findings_.reset();
    Refresh();
}

void CReportDlg::SetText(int id, const std::wstring& text) {
    SetDlgItemTextW(m_hWnd, id, text.c_str());
}

void CReportDlg::Refresh() {
    if (m_hWnd == nullptr)
        return;
    std::wstring verdict;
    std::wstring advice;
    std::wstring details;
    switch (state_) {
        case State::Progress:
            verdict = L"正在诊断...";
            advice = L"正在检测 NAT 类型和外部能否连入本机, 可能需要十几秒。";
            break;
        case State::Failure:
            verdict = L"无法开始诊断";
            advice = L"请关闭本窗口后再试一次。";
            break;
        case State::Findings: {
            const ReportParts parts = ReportPartsOf(*findings_);
            verdict = L"结论: " + platform::win::Widen(parts.verdict);
            for (const std::string& piece : parts.advice) {
                if (!advice.empty())
                    advice += L"\r\n";
                advice += L"建议: " + platform::win::Widen(piece);
            }
            details = WindowsLines(parts.details);
            break;
        }
    }
    SetText(IDC_REPORT_VERDICT, verdict);
    SetText(IDC_REPORT_ADVICE, advice);
    SetText(IDC_REPORT_DETAILS, details);
    // Each refresh clears the status line, so a "copied" or "saved" note never outlives a change
    // of content.
    SetText(IDC_REPORT_STATUS, L"");
    // Only the findings state keeps findings_, so copy and save are disabled during progress and
    // after failure.
    const BOOL ready = findings_.has_value() ? TRUE : FALSE;
    EnableWindow(GetDlgItem(m_hWnd, IDC_BTN_COPY_REPORT), ready);
    EnableWindow(GetDlgItem(m_hWnd, IDC_BTN_SAVE_JSON), ready);
}

void CReportDlg::OnCopyReport() {
    if (!findings_ || m_hWnd == nullptr)
        return;
    const std::wstring text = WindowsLines(ReportText(*findings_));
    const std::string json = diagnosis::ReportJson(*findings_);
    bool copied = false;
    if (OpenClipboard(m_hWnd)) {
        // Emptying takes the clipboard over for this window, so both formats below are set
        // together.
        EmptyClipboard();
        copied = PutOnClipboard(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        if (const UINT jsonFormat = RegisterClipboardFormatW(L"application/json"); jsonFormat != 0)
            PutOnClipboard(jsonFormat, json.data(), json.size());
        CloseClipboard();
    }
    SetText(IDC_REPORT_STATUS, copied ? L"报告已复制到剪贴板" : L"无法使用剪贴板");
}

void CReportDlg::OnSaveJson() {
    if (!findings_ || m_hWnd == nullptr)
        return;
    const std::wstring path = chooseSaveFile_(
        m_hWnd, lastSavePath_.empty() ? std::wstring(kSuggestedName) : lastSavePath_);
    if (path.empty())
        return;
    const std::wstring error = WriteFileWhole(path, diagnosis::ReportJson(*findings_));
    if (!error.empty()) {
        SetText(IDC_REPORT_STATUS, L"");
        const std::wstring text = L"无法保存 " + path + L":\n" + error;
        MessageBoxW(m_hWnd, text.c_str(), L"诊断报告", MB_OK | MB_ICONWARNING);
        return;
    }
    // Remembered only after success, so a failed path is not offered again.
    lastSavePath_ = path;
    SetText(IDC_REPORT_STATUS, L"已保存: " + path);
}
