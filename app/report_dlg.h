#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

#include "diagnosis/findings.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The report window of "诊断报告...": while the diagnosis runs, "正在诊断..." and a busy bar;
// then the verdict, the advice and the details in the words of `--text --report`, with
// buttons to copy the report and to save it as JSON. It only shows what it is given: the
// main dialog runs the diagnosis and hands the findings over.
class CReportDlg final : public QDialog {
    Q_OBJECT
public:
    // Asks where to save the JSON report, starting from `suggested`; an empty answer cancels.
    using SaveFileChooser = std::function<QString(QWidget* parent, const QString& suggested)>;

    explicit CReportDlg(QWidget* parent = nullptr);

    void ShowProgress();
    void ShowFindings(const diagnosis::Findings& findings);
    // The diagnosis could not be started (no thread).
    void ShowFailure();
    bool HasFindings() const { return findings_.has_value(); }

    // "复制报告": the log and the report block, as `--text --report` prints them, as plain text
    // (what a support chat or a mail takes), with the JSON report beside it as application/json.
    void OnCopyReport();
    // "保存 JSON...": the JSON report, written whole or not at all; a failure is shown in a
    // message box.
    void OnSaveJson();

    // Tests answer the file dialog themselves.
    void SetSaveFileChooser(SaveFileChooser chooser) { chooseSaveFile_ = std::move(chooser); }

private:
    // Writes `data` to `path` through a temporary file renamed into place; the error text, or
    // an empty one when it was written.
    static QString WriteWhole(const QString& path, const QByteArray& data);
    void SetReportButtonsEnabled(bool enabled);

    std::optional<diagnosis::Findings> findings_;
    SaveFileChooser chooseSaveFile_;
    QString lastSavePath_;
    QLabel* m_labelVerdict = nullptr;
    QLabel* m_labelAdvice = nullptr;
    QProgressBar* m_progress = nullptr;
    QPlainTextEdit* m_editDetails = nullptr;
    QLabel* m_labelStatus = nullptr;
    QPushButton* m_btnCopy = nullptr;
    QPushButton* m_btnSave = nullptr;
    QPushButton* m_btnClose = nullptr;
};
