/*
 * Builds and drives the report window. The constructor lays out the verdict, a busy bar, the
 * advice, the details, a status line and three buttons, then starts in the progress state.
 * ShowProgress, ShowFindings and ShowFailure switch between the three states. Only ShowFindings
 * stores findings and enables copy and save, and OnCopyReport and OnSaveJson work from that stored
 * copy. Saving asks the chooser for a path, writes through WriteWhole, and offers the last good
 * path next time.
 */
#include "app/report_dlg.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <string>

#include "app/diagnosis_report.h"
#include "app/dialog_units.h"
#include "diagnosis/report_json.h"

namespace {

constexpr const char* kJsonMimeType = "application/json";

QString FromUtf8(const std::string& text) {
    // The size is passed along with the data, so a NUL byte inside the text does not cut the
    // string short.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString SuggestedSavePath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the platform names no Documents folder or names one that
    // does not exist.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("linksurvey-report.json"));
}

QString AskSaveFile(QWidget* parent, const QString& suggested) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("保存诊断报告"), suggested,
                                        QStringLiteral("JSON (*.json)"));
}

}  // namespace

CReportDlg::CReportDlg(QWidget* parent) : QDialog(parent), chooseSaveFile_(AskSaveFile) {
    setObjectName("IDD_REPORT");
    setWindowTitle(QStringLiteral("诊断报告"));
    // CustomizeWindowHint with only these hints leaves out the minimize and maximize buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    const DialogUnits du(font());

    m_labelVerdict = new QLabel(this);
    m_labelVerdict->setObjectName("IDC_REPORT_VERDICT");
    m_labelVerdict->setTextFormat(Qt::PlainText);
    QFont verdictFont = font();
    verdictFont.setBold(true);
    // The verdict stands out at three points above the dialog font, e.g. 9 pt becomes 12 pt.
    verdictFont.setPointSize(verdictFont.pointSize() + 3);
    m_labelVerdict->setFont(verdictFont);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName("IDC_REPORT_PROGRESS");
    m_progress->setRange(0, 0);  // busy: how long the diagnosis takes is not known
    m_progress->setTextVisible(false);

    m_labelAdvice = new QLabel(this);
    m_labelAdvice->setObjectName("IDC_REPORT_ADVICE");
    m_labelAdvice->setTextFormat(Qt::PlainText);
    m_labelAdvice->setWordWrap(true);
    // The advice can be selected with the mouse, so it can be copied out.
    m_labelAdvice->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_editDetails = new QPlainTextEdit(this);
    m_editDetails->setObjectName("IDC_REPORT_DETAILS");
    m_editDetails->setReadOnly(true);
    // No wrapping: the details keep their line layout and scroll sideways.
    m_editDetails->setLineWrapMode(QPlainTextEdit::NoWrap);

    m_labelStatus = new QLabel(this);
    m_labelStatus->setObjectName("IDC_REPORT_STATUS");
    m_labelStatus->setTextFormat(Qt::PlainText);

    m_btnCopy = new QPushButton(QStringLiteral("复制报告"), this);
    m_btnCopy->setObjectName("IDC_BTN_COPY_REPORT");
    connect(m_btnCopy, &QPushButton::clicked, this, &CReportDlg::OnCopyReport);
    m_btnSave = new QPushButton(QStringLiteral("保存 JSON..."), this);
    m_btnSave->setObjectName("IDC_BTN_SAVE_JSON");
    connect(m_btnSave, &QPushButton::clicked, this, &CReportDlg::OnSaveJson);
    m_btnClose = new QPushButton(QStringLiteral("关闭"), this);
    m_btnClose->setObjectName("IDCANCEL");
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // Only "关闭" is the default button, so Enter closes the window instead of copying or saving.
    for (QPushButton* button : {m_btnCopy, m_btnSave})
        button->setAutoDefault(false);
    m_btnClose->setDefault(true);

    auto* buttons = new QHBoxLayout;
    // Stretch 1 on the status label pushes the three buttons to the right edge.
    buttons->addWidget(m_labelStatus, 1);
    buttons->addWidget(m_btnCopy);
    buttons->addWidget(m_btnSave);
    buttons->addWidget(m_btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(du.X(7), du.Y(7), du.X(7), du.Y(7));
    layout->addWidget(m_labelVerdict);
    layout->addWidget(m_progress);
    layout->addWidget(m_labelAdvice);
    // The details box takes any extra height when the window is resized.
    layout->addWidget(m_editDetails, 1);
    layout->addLayout(buttons);

    resize(du.Size(280, 180));
    // The window opens as "正在诊断..."; the owner later calls ShowFindings or ShowFailure.
    ShowProgress();
}

void CReportDlg::ShowProgress() {
    // Dropping the findings makes OnCopyReport and OnSaveJson do nothing while a new diagnosis
    // runs, even when they are called directly.
    findings_.reset();
    m_labelVerdict->setText(QStringLiteral("正在诊断..."));
    m_labelAdvice->setText(QStringLiteral("正在检测 NAT 类型和外部能否连入本机, 可能需要十几秒。"));
    m_progress->show();
    m_editDetails->clear();
    m_labelStatus->clear();
    SetReportButtonsEnabled(false);
}

void CReportDlg::ShowFindings(const diagnosis::Findings& findings) {
    // Copy and save use this stored copy, so they always match what is on screen.
    findings_ = findings;
    const ReportParts parts = ReportPartsOf(findings);
    m_labelVerdict->setText(QStringLiteral("结论: ") + FromUtf8(parts.verdict));
    QStringList advice;
    for (const std::string& piece : parts.advice)
        advice << QStringLiteral("建议: ") + FromUtf8(piece);
    m_labelAdvice->setText(advice.join('\n'));
    m_progress->hide();
    // Trimming removes blank lines at the start and end of the details box.
    m_editDetails->setPlainText(FromUtf8(parts.details).trimmed());
    m_labelStatus->clear();
    SetReportButtonsEnabled(true);
}

void CReportDlg::ShowFailure() {
    findings_.reset();
    m_labelVerdict->setText(QStringLiteral("无法开始诊断"));
    m_labelAdvice->setText(QStringLiteral("请关闭本窗口后再试一次。"));
    m_progress->hide();
    m_editDetails->clear();
    m_labelStatus->clear();
    SetReportButtonsEnabled(false);
}

void CReportDlg::SetReportButtonsEnabled(bool enabled) {
    m_btnCopy->setEnabled(enabled);
    m_btnSave->setEnabled(enabled);
}

void CReportDlg::OnCopyReport() {
    // The guard holds for direct calls too, not only for clicks on the button, which is disabled
    // without findings.
    if (!findings_)
        return;
    auto* data = new QMimeData;
    data->setText(FromUtf8(ReportText(*findings_)));
    const std::string json = diagnosis::ReportJson(*findings_);
    // The same report goes on the clipboard twice: plain text and JSON under application/json. The
    // pasting program picks the format it takes.
    data->setData(kJsonMimeType, QByteArray(json.data(), static_cast<qsizetype>(json.size())));
    QGuiApplication::clipboard()->setMimeData(data);  // the clipboard owns it now
    m_labelStatus->setText(QStringLiteral("报告已复制到剪贴板"));
}

void CReportDlg::OnSaveJson() {
    if (!findings_)
        return;
    const QString path =
        chooseSaveFile_(this, lastSavePath_.isEmpty() ? SuggestedSavePath() : lastSavePath_);
    // An empty answer means the user cancelled: nothing is written and the status stays as it was.
    if (path.isEmpty())
        return;
    const std::string json = diagnosis::ReportJson(*findings_);
    const QString error =
        WriteWhole(path, QByteArray(json.data(), static_cast<qsizetype>(json.size())));
    if (!error.isEmpty()) {
        // Clearing the status keeps an older "已保存" line from standing beside the failure.
        m_labelStatus->clear();
        auto* box = new QMessageBox(
            QMessageBox::Warning, QStringLiteral("诊断报告"),
            QStringLiteral("无法保存 %1:\n%2").arg(QDir::toNativeSeparators(path), error),
            QMessageBox::Ok, this);
        box->setObjectName("IDD_SAVE_FAILED");
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() shows the box window-modal and returns at once; WA_DeleteOnClose frees the box
        // when it is dismissed.
        box->open();
        return;
    }
    // The path is remembered only after a successful write.
    lastSavePath_ = path;
    m_labelStatus->setText(QStringLiteral("已保存: ") + QDir::toNativeSeparators(path));
}

QString CReportDlg::WriteWhole(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // On a short write the error text is read first, and cancelWriting then stops commit from
    // replacing the existing file.
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    // commit() flushes, renames the temporary file over `path`, and removes it when it fails.
    if (!file.commit())
        return file.errorString();
    // An empty string tells the caller the file was written.
    return {};
}
